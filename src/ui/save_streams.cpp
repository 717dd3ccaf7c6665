// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <vector>

#include "command_support.h"
#include "output_file.h"
#include "safe_file_names.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

namespace {

// Saves alternate data streams from result rows as files in a folder that the user chooses. The
// menu commands pick rows and hand them to saveRows. saveRows asks for the folder once, names each
// file with StreamOutputName and OutputNameSet, and copies each stream in the background through
// SaveStreamToFile, stopping between or inside rows when progress asks. SaveStreamToFile reads the
// stream in chunks into an OutputFile that opens only on the first chunk and is committed at the
// end. The run's counts then become one status message.
QString failureText(int failures) {
    if (failures == 0) {
        return QStringLiteral("All selected streams were saved to disk");
    }
    if (failures == 1) {
        return QStringLiteral("1 stream could not be saved to disk");
    }
    // Example: 3 failures give "3 streams could not be saved to disk".
    return QString::number(failures) + QStringLiteral(" streams could not be saved to disk");
}

struct RunOutcome {
    int saved = 0;
    // Counts rows that finished, whether saved or failed.
    int tried = 0;
    bool stopped = false;
    QString firstFailure; // "name: reason"
};

// Asks for the folder and saves each row's stream into it, copying on a
// worker thread. The rows are copies: the list may change meanwhile.
// Nothing when no folder was given (status "Process aborted").
std::optional<RunOutcome> saveRows(CommandHost& host, const std::vector<ResultRow>& rows) {
    host.setStatus(QStringLiteral("Waiting for destination folder"));
    const QString folder =
        BrowseForFolder(host.window, QStringLiteral("Select Destination Folder"));
    if (folder.isEmpty()) {
        host.setStatus(QStringLiteral("Process aborted"));
        return std::nullopt;
    }
    CommandProgress progress;
    // The total is the byte size of all rows, and it advances chunk by chunk.
    progress.setTotal(StreamBytes(rows));
    const CommandRunScope run(host, progress);

    OutputNameSet names(folder);
    // One shared folder object serves every row of the run.
    const auto pinned = std::make_shared<OutputFolder>(folder);
    RunOutcome outcome;
    for (const ResultRow& row : rows) {
        if (progress.stopRequested()) {
            outcome.stopped = true;
            break;
        }
        host.setStatus(QStringLiteral("Processing: ") + QString::fromStdU16String(row.file));
        const std::u16string source = TFileADS::StreamOwnerPath(row.file);
        // pathFor only looks. The path is held by claim after a save succeeds, so a failed save
        // leaves its name free for the next row.
        const QString path = names.pathFor(StreamOutputName(source, row.stream));
        const QString name = QFileInfo(path).fileName();
        SaveOutcome saved;
        runInBackground(
            [&] { saved = SaveStreamToFile(source, u":" + row.stream, pinned, name, &progress); });
        if (progress.stopRequested() && !saved.saved) {
            outcome.stopped = true; // the row that was cut short is not counted
            break;
        }
        ++outcome.tried;
        if (saved.saved) {
            names.claim(path);
            ++outcome.saved;
        } else if (outcome.firstFailure.isEmpty()) {
            outcome.firstFailure = name + QStringLiteral(": ") + saved.reason;
        }
    }
    return outcome;
}

QString stoppedText(const RunOutcome& outcome, std::size_t rows) {
    // rows is the number of rows asked for, so "2 of 5" also counts rows that were never reached.
    return QStringLiteral("Stopped: %1 of %2 streams were saved to disk")
        .arg(outcome.saved)
        .arg(rows);
}

QString withReason(const QString& text, const RunOutcome& outcome) {
    return outcome.firstFailure.isEmpty()
               ? text
               : text + QStringLiteral(" (") + outcome.firstFailure + QStringLiteral(")");
}

void saveOne(CommandHost& host, const ResultRow& row) {
    // A one-row run reuses saveRows, so saving a single stream also asks for a folder.
    const auto outcome = saveRows(host, {row});
    if (!outcome) {
        return;
    }
    if (outcome->stopped) {
        host.setStatus(stoppedText(*outcome, 1));
    } else if (outcome->saved == 1) {
        host.setStatus(QStringLiteral("Stream successfully saved to disk"));
    } else {
        host.setStatus(withReason(failureText(1), *outcome));
    }
}

} // namespace

QString StreamOutputName(const std::u16string& sourcePath, const std::u16string& streamName) {
    // Joins the owner's file name and the stream name with '_', e.g. "C:\d\a.txt" and "s" give
    // "a.txt_s", then makes the result safe.
    return SafeFileName(FileNamePart(sourcePath) + u"_" + streamName);
}

SaveOutcome SaveStreamToFile(const std::u16string& sourcePath, const std::u16string& streamSuffix,
                             const QString& folder, const QString& name,
                             CommandProgress* progress) {
    // Wraps a folder path in a fresh OutputFolder for a single save.
    return SaveStreamToFile(sourcePath, streamSuffix, std::make_shared<OutputFolder>(folder), name,
                            progress);
}

SaveOutcome SaveStreamToFile(const std::u16string& sourcePath, const std::u16string& streamSuffix,
                             const std::shared_ptr<OutputFolder>& folder, const QString& name,
                             CommandProgress* progress) {
    OutputFile out(folder, name);
    try {
        bool written = true;
        bool stopped = false;
        // Returning false from the sink ends the read. stopped and written record the reason.
        const auto sink = [&](std::span<const std::uint8_t> chunk) {
            if (progress && progress->stopRequested()) {
                stopped = true;
                return false;
            }
            // The output file opens lazily on the first chunk.
            if (!out.isOpen() && !out.open()) {
                // The assignment yields false, which records the failure and ends the read in one
                // step.
                return written = false;
            }
            if (!out.write(chunk.data(), chunk.size())) {
                return written = false;
            }
            if (progress) {
                progress->advance(chunk.size());
            }
            return true;
        };
        // Nothing is created before the stream has been opened.
        if (!TFileADS(sourcePath).ReadStreamChunks(streamSuffix, sink)) {
            return {false, QStringLiteral("the stream could not be opened")};
        }
        // A stop is checked before write errors, so a stopped row reports "stopped".
        if (stopped) {
            return {false, QStringLiteral("stopped")};
        }
        if (!written) {
            return {false, out.errorString()};
        }
        // An empty stream delivers no chunk; commit creates its empty file.
        if (!out.commit()) {
            return {false, out.errorString()};
        }
        return {true, {}};
    } catch (...) {
        return {false, QStringLiteral("read error: ") +
                           ErrorText(std::current_exception(), QStringLiteral("(unknown)"))};
    }
}

void miSaveCheckedToDiskClick(CommandHost& host) {
    // Both mayStart and AnyTicked must agree before the run starts.
    if (!mayStart(host) || !AnyTicked(host)) {
        return;
    }
    const std::vector<ResultRow> rows = TickedRows(*host.model);
    const auto outcome = saveRows(host, rows);
    if (!outcome) {
        return;
    }
    if (outcome->stopped) {
        host.setStatus(stoppedText(*outcome, rows.size()));
    } else {
        // Failures are rows tried minus rows saved, e.g. 5 tried and 4 saved report one failure
        // with its reason.
        host.setStatus(withReason(failureText(outcome->tried - outcome->saved), *outcome));
    }
}

void miSaveSelectedToDiskClick(CommandHost& host) {
    if (!mayStart(host)) {
        return;
    }
    const ResultsModel& model = *host.model;
    const int selected = host.selectedRow ? host.selectedRow() : -1;
    // With no valid selection, a hint is shown only when there are rows to select.
    if (selected < 0 || selected >= model.rowCount()) {
        if (model.rowCount() > 0) {
            host.setStatus(SelectHint());
        }
        return;
    }
    saveOne(host, model.row(selected));
}

void SaveRowToDisk(CommandHost& host, const ResultRow& row) {
    if (mayStart(host)) {
        saveOne(host, row);
    }
}

} // namespace tarnwick
