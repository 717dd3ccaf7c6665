#include <QCoreApplication>
#include <vector>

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
    ResultsModel& model = *host.model;
    if (model.checkedCount() == 0) {
        if (model.rowCount() > 0) {
            host.setStatus(QStringLiteral("Please select at least one item before proceeding"));
        }
        return;
    }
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
    int processed = 0;
    int deleted = 0;
    for (const Confirmed& c : confirmed) {
        host.setStatus(QStringLiteral("Processing: ") + QString::fromStdU16String(c.file));
        QCoreApplication::processEvents();
        // Pumped messages may have changed the list (a new scan, a tick): only
        // the very stream that was confirmed, still ticked, is deleted.
        const bool same = c.position < model.rowCount() && model.row(c.position).file == c.file &&
                          model.row(c.position).stream == c.stream;
        if (same && !model.isChecked(c.position)) {
            continue;
        }
        ++processed;
        if (same && RemoveStream(TFileADS::StreamOwnerPath(c.file), c.stream)) {
            model.removeRowAt(c.position);
            ++deleted;
        }
    }
    host.setStatus(failureText(processed - deleted));
    refit(host);
}

} // namespace tarnwick
