#include <QCoreApplication>
#include <vector>

#include "command_support.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

namespace {

QString failureText(int failures) {
    if (failures == 0) {
        return QStringLiteral("All selected streams were deleted");
    }
    if (failures == 1) {
        return QStringLiteral("1 stream could not be deleted");
    }
    return QString::number(failures) + QStringLiteral(" streams could not be deleted");
}

struct Confirmed {
    int position;
    std::u16string file;
    std::u16string stream;
};

void refit(CommandHost& host) {
    if (host.fixWidth) {
        host.fixWidth();
    }
}

} // namespace

bool RemoveStream(const std::u16string& sourcePath, const std::u16string& streamName) {
    try {
        return TFileADS(sourcePath).DeleteStream(streamName);
    } catch (...) {
        return false;
    }
}

void miDeleteClick(CommandHost& host) {
    if (!mayStart(host) || !AnyTicked(host)) {
        return;
    }
    ResultsModel& model = *host.model;
    if (ShowMessageDialog(QStringLiteral("This operation will delete the ADS from the selected "
                                         "items!\rProceed with operation?"),
                          MessageKind::Confirmation, MessageButtons::YesNo) != ModalResult::Yes) {
        refit(host);
        host.setStatus(QStringLiteral("Process aborted"));
        return;
    }
    // Last to first, so that removing a row never moves one still to come.
    std::vector<Confirmed> confirmed;
    for (int i = model.rowCount() - 1; i >= 0; --i) {
        if (model.isChecked(i)) {
            confirmed.push_back({i, model.row(i).file, model.row(i).stream});
        }
    }
    CommandProgress progress;
    progress.setTotal(confirmed.size());
    int deleted = 0;
    bool stopped = false;
    {
        const CommandRunScope run(host, progress);
        for (const Confirmed& c : confirmed) {
            host.setStatus(QStringLiteral("Processing: ") + QString::fromStdU16String(c.file));
            QCoreApplication::processEvents();
            if (progress.stopRequested()) {
                stopped = true;
                break;
            }
            // Only the very stream that was confirmed, still ticked, is
            // deleted; one that left the list or was unticked since counts as
            // not deleted.
            const bool same =
                c.position < model.rowCount() && model.row(c.position).file == c.file &&
                model.row(c.position).stream == c.stream && model.isChecked(c.position);
            if (same && RemoveStream(TFileADS::StreamOwnerPath(c.file), c.stream)) {
                model.removeRowAt(c.position);
                ++deleted;
            }
            progress.advance(1);
        }
    }
    if (stopped) {
        host.setStatus(QStringLiteral("Stopped: %1 of %2 streams were deleted")
                           .arg(deleted)
                           .arg(confirmed.size()));
    } else {
        host.setStatus(failureText(int(confirmed.size()) - deleted));
    }
    refit(host);
}

} // namespace tarnwick
