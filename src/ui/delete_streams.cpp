// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "command_support.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/error_text.h"
#include "tarnwick/engine/known_streams_files.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

namespace {

// Text for the final status: 0 gives the all-deleted line, 1 the singular line, and 3 gives "3
// streams could not be deleted".
QString failureText(int failures) {
    if (failures == 0) {
        return QStringLiteral("All selected streams were deleted");
    }
    if (failures == 1) {
        return QStringLiteral("1 stream could not be deleted");
    }
    return QString::number(failures) + QStringLiteral(" streams could not be deleted");
}

// A row as it stood when the user confirmed: its position then and its identity, so the row found
// at that position later can be checked to still be the same stream.
struct Confirmed {
    int position;
    std::u16string file;
    std::u16string stream;
    std::uint64_t fileReference;
};

// Why the last delete failed, in words: the system's text and what the
// platform adds (the mount holding the volume, the stream's protection).
QString lastFailure() {
    return QString::fromStdString(lastErrorText());
}

// fixWidth is optional on the host.
void refit(CommandHost& host) {
    if (host.fixWidth) {
        host.fixWidth();
    }
}

} // namespace

bool RemoveStream(const std::u16string& sourcePath, const std::u16string& streamName,
                  std::uint64_t fileReference) {
    // Any exception from opening or deleting counts as a failed delete, so one bad stream does not
    // end the run.
    try {
        return TFileADS(sourcePath).DeleteStream(streamName, fileReference);
    } catch (...) {
        return false;
    }
}

void miDeleteClick(CommandHost& host) {
    // Nothing happens when the host refuses a start or nothing is ticked; in the second case
    // AnyTicked has already set the hint.
    if (!mayStart(host) || !AnyTicked(host)) {
        return;
    }
    ResultsModel& model = *host.model;
    // Streams a file or the volume needs, and streams on letters that are
    // never written, are skipped; the question says so before anything
    // happens. Their ticks stay: they also serve saving.
    std::map<char16_t, QString> readOnly;
    // Maps each read-only attached volume's letter to the reason shown for the streams on it.
    for (const auto& v : platform::attachedVolumes()) {
        if (v.readOnly) {
            readOnly[v.letter] =
                QStringLiteral("on a read-only volume: ") + QString::fromStdString(v.label);
        }
    }
    // A row's own protection reason wins over the read-only volume; an empty result means the row
    // is to be deleted, and a row with an empty path is never skipped for being read-only.
    const auto skipReason = [&](const ResultRow& row) {
        if (!row.protectedReason.isEmpty()) {
            return row.protectedReason;
        }
        const auto found = row.file.empty() ? readOnly.end() : readOnly.find(row.file[0]);
        return found == readOnly.end() ? QString() : found->second;
    };
    QStringList skipped;
    QStringList marks; // removing one changes how Windows treats its file
    std::set<char16_t> volumes;
    int toDelete = 0;
    for (int i = 0; i < model.rowCount(); ++i) {
        const ResultRow& row = model.row(i);
        if (!model.isChecked(i)) {
            continue;
        }
        if (const QString why = skipReason(row); !why.isEmpty()) {
            skipped << QString::fromStdU16String(TFileADS::StreamPath(row.file, row.stream)) +
                           QStringLiteral(" (") + why + u')';
        } else {
            ++toDelete;
            // Volumes counted for the question; a row with no path is counted under '?'.
            volumes.insert(row.file.empty() ? u'?' : row.file[0]);
            if (lookUpKnown(row.stream, false).cls == KnownClass::Mark) {
                marks << QString::fromStdU16String(TFileADS::StreamPath(row.file, row.stream));
            }
        }
    }
    // plural(1, "stream", "streams") gives "1 stream", plural(3, ...) gives "3 streams".
    const auto plural = [](qsizetype n, const char* one, const char* many) {
        return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
    };
    QString question = QStringLiteral("This operation will delete the ADS from the selected "
                                      "items!\rProceed with operation?") +
                       QStringLiteral("\r\r") + plural(toDelete, "stream", "streams") +
                       QStringLiteral(" on ") +
                       plural(qsizetype(volumes.size()), "volume", "volumes") +
                       QStringLiteral(" will be deleted.");
    if (!skipped.isEmpty()) {
        // At most five skipped paths are listed; with 7 skipped, five are shown and then "...".
        const qsizetype shown = std::min<qsizetype>(skipped.size(), 5);
        question += QStringLiteral("\r") + plural(skipped.size(), "stream", "streams") +
                    QStringLiteral(" will be skipped:\r") + skipped.mid(0, shown).join(u'\r') +
                    (skipped.size() > shown ? QStringLiteral("\r...") : QString());
    }
    if (!marks.isEmpty()) {
        const qsizetype shown = std::min<qsizetype>(marks.size(), 5);
        question += QStringLiteral("\r") +
                    plural(marks.size(), "stream is a mark", "streams are marks") +
                    QStringLiteral(" (a download mark and the like): Windows treats "
                                   "the file differently once it is deleted:\r") +
                    marks.mid(0, shown).join(u'\r') +
                    (marks.size() > shown ? QStringLiteral("\r...") : QString());
    }
    // Anything but Yes aborts before any stream is touched.
    if (ShowMessageDialog(question, MessageKind::Confirmation, MessageButtons::YesNo) !=
        ModalResult::Yes) {
        refit(host);
        host.setStatus(QStringLiteral("Process aborted"));
        return;
    }
    // Last to first, so that removing a row never moves one still to come.
    std::vector<Confirmed> confirmed;
    for (int i = model.rowCount() - 1; i >= 0; --i) {
        // The skip test is the same one used for the question, so the confirmed rows are exactly
        // the ones counted there.
        if (model.isChecked(i) && skipReason(model.row(i)).isEmpty()) {
            const ResultRow& row = model.row(i);
            confirmed.push_back({i, row.file, row.stream, row.fileReference});
        }
    }
    CommandProgress progress;
    progress.setTotal(confirmed.size());
    // Skipped streams count toward the total, so they show up as not deleted in the final status.
    const int total = int(confirmed.size()) + int(skipped.size());
    // Rows leave the list only once their volume's session has written the
    // deletes back and proven them from the disk.
    std::map<char16_t, std::vector<int>> done;
    QString reason;
    bool stopped = false;
    {
        const CommandRunScope run(host, progress);
        // One write session per volume for the whole run; each delete is
        // still checked on its own.
        std::map<char16_t, std::unique_ptr<platform::WriteBatch>> batches;
        for (const Confirmed& c : confirmed) {
            // A volume's batch is opened the first time one of its streams comes up.
            if (!c.file.empty() && !batches.count(c.file[0])) {
                batches[c.file[0]] = std::make_unique<platform::WriteBatch>(c.file[0]);
            }
            host.setStatus(QStringLiteral("Processing: ") + QString::fromStdU16String(c.file));
            // Handling events lets Stop be pressed and lets the list change between deletes, which
            // is why each row is checked again below.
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
            if (same &&
                RemoveStream(TFileADS::StreamOwnerPath(c.file), c.stream, c.fileReference)) {
                // Positions are kept per volume letter, so a batch that fails to finish can drop
                // all of its volume's rows at once.
                done[c.file[0]].push_back(c.position);
            } else if (same && reason.isEmpty()) {
                reason = QString::fromStdU16String(TFileADS::StreamPath(c.file, c.stream)) +
                         QStringLiteral(": ") + lastFailure();
            }
            progress.advance(1);
        }
        for (auto& [letter, batch] : batches) {
            // A nonzero result from finish means the volume's deletes were not proven, so its rows
            // stay in the list; the batch error replaces an earlier reason only when this volume
            // had deletes that now go unconfirmed.
            if (const platform::DWORD err = batch->finish()) {
                if (reason.isEmpty() || !done[letter].empty()) {
                    // Set as the last error so that lastFailure reads this error's text.
                    platform::currentPlatform().setLastError(err);
                    reason = QString(QChar(letter)) +
                             QStringLiteral(": the deletes were not confirmed: ") + lastFailure();
                }
                done.erase(letter);
            }
        }
    }
    std::vector<int> positions;
    for (const auto& [letter, rows] : done) {
        positions.insert(positions.end(), rows.begin(), rows.end());
    }
    // Removed from the highest position down: positions 2, 7 and 4 go as 7, 4, 2, so each index is
    // still valid when its turn comes.
    std::sort(positions.rbegin(), positions.rend());
    for (const int position : positions) {
        model.removeRowAt(position);
    }
    const int deleted = int(positions.size());
    // When stopped, the total still counts skipped streams and those never reached.
    if (stopped) {
        host.setStatus(
            QStringLiteral("Stopped: %1 of %2 streams were deleted").arg(deleted).arg(total));
    } else {
        // Failures are skipped, failed, unconfirmed and changed rows together: a total of 5 with 3
        // deleted gives "2 streams could not be deleted".
        const int failures = total - deleted;
        // With no delete failure, the first skipped entry (its path and why) serves as the reason.
        if (reason.isEmpty() && !skipped.isEmpty()) {
            reason = skipped.front();
        }
        // The first failure's reason, as a save gives it.
        host.setStatus(failureText(failures) + (failures > 0 && !reason.isEmpty()
                                                    ? QStringLiteral(" (") + reason + u')'
                                                    : QString()));
    }
    // Run again after the rows are removed.
    refit(host);
}

} // namespace tarnwick
