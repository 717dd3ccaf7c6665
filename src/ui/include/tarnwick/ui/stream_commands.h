// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands that work on the rows of the results list: view, save, delete,
// scan log and MD5 report. The window owns the controls and calls these; each
// reports its outcome as one line in the status bar through the host.
//
// Every command takes its rows from the list when it starts. Saving and
// hashing copy bytes on a worker thread while the window's thread waits in an
// event loop, so the window repaints and Stop works; a delete pumps messages
// between rows. Whatever the user does to the list meanwhile cannot redirect
// a save, a digest or a delete to another stream, and while a command runs the
// window starts no scan and no other command (canStart).

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/ui/command_run.h"
#include "tarnwick/ui/results_model.h"

class QDateTime;
class QWidget;

namespace tarnwick {

// What the commands need from the window.
struct CommandHost {
    QWidget* window = nullptr; // owner of dialogs
    ResultsModel* model = nullptr;
    std::function<void(const QString&)> setStatus; // the status bar's one text
    std::function<int()> selectedRow;              // -1 when no row is selected
    std::function<void()> fixWidth;                // refit the File column after removals
    // Optional. False while a scan or another command runs: the command then
    // does nothing at all.
    std::function<bool()> canStart;
    // Optional. A command that works on streams announces its run: the window
    // shows its progress, offers Stop (progress.stop()) and refuses scans and
    // other commands until endRun.
    std::function<void(CommandProgress& progress)> beginRun;
    std::function<void()> endRun;
};

// The ticked rows, copied: the list may change while a command runs.
std::vector<ResultRow> TickedRows(const ResultsModel& model);
// The bytes of the rows' streams: the work ahead of a save or a hash run.
std::uint64_t StreamBytes(const std::vector<ResultRow>& rows);

// The guard of every command on ticked rows: false, with the hint "Please
// select at least one item before proceeding" when the list has rows, when
// none is ticked.
bool AnyTicked(CommandHost& host);

// The text of an error that escaped, for the status bar or a message box.
QString ErrorText(const std::exception_ptr& error, const QString& unknown);

// --- Save -----------------------------------------------------------------

// "Save Selected Item ADS to disk".
void miSaveSelectedToDiskClick(CommandHost& host);
// "Save Checked Items ADS to disk".
void miSaveCheckedToDiskClick(CommandHost& host);
// Saves one row's stream as the selected command does, whether or not the row
// is still in the list (the viewer saves the stream it shows).
void SaveRowToDisk(CommandHost& host, const ResultRow& row);

struct SaveOutcome {
    bool saved = false;
    QString reason; // why not, when not saved
};

// Writes the exact bytes of the stream sourcePath + streamSuffix (":name") to
// the file name inside folder, replacing a plain file that held the name
// when the save began (never one that appeared since); flushed to the disk
// before it counts as saved; never
// writes through a link (output_file.h). Saved only when the stream was read
// to its end and the file written and named. On any failure, a stop through
// progress included, the name is left as it was. Runs on any thread; progress
// (optional) receives the bytes copied.
SaveOutcome SaveStreamToFile(const std::u16string& sourcePath, const std::u16string& streamSuffix,
                             const QString& folder, const QString& name,
                             CommandProgress* progress = nullptr);
// The same inside a folder a run holds open for all its files.
class OutputFolder;
SaveOutcome SaveStreamToFile(const std::u16string& sourcePath, const std::u16string& streamSuffix,
                             const std::shared_ptr<OutputFolder>& folder, const QString& name,
                             CommandProgress* progress = nullptr);

// The output file name of a stream: the file-name part of sourcePath (after
// its last '\' or ':'), "_", the stream name; made safe to stand as one file
// name on any host (see safe_file_names.h).
QString StreamOutputName(const std::u16string& sourcePath, const std::u16string& streamName);

// --- Delete ---------------------------------------------------------------

// "Delete Checked Items" and "Remove selected streams".
void miDeleteClick(CommandHost& host);

// Deletes the one stream streamName of sourcePath. False when it was not
// deleted, whatever the reason; never throws.
bool RemoveStream(const std::u16string& sourcePath, const std::u16string& streamName,
                  std::uint64_t fileReference = 0);

// --- Scan log and MD5 report ----------------------------------------------

// Tag 1: the MD5 report of the checked rows; tag 2: "Save Complete Scan Log".
// Any other tag does nothing.
void DoSaveLog(CommandHost& host, int tag);

// complete: every row with its size; otherwise the checked rows with their
// digests. The file is "Tarnwick.Log." + LogTimeStamp + ".txt" in the chosen
// folder, UTF-8, CR LF after every line; an earlier log of that name is kept
// and the new one gets " (2)", " (3)", ... before ".txt". A log that cannot be
// written is reported in the status bar and in a warning naming path and reason.
void SaveLog(CommandHost& host, bool complete);
// The same, with the time the file name is made from.
void SaveLog(CommandHost& host, bool complete, const QDateTime& now);

// Day, month, year, hour, minute, second: decimal, no leading zeros, no separators.
QString LogTimeStamp(const QDateTime& time);

struct StreamDigest {
    bool ok = false;
    QString text; // 32 hexadecimal digits, or why there is no digest
};

// What the report's "MD5:" line carries for a stream without a digest: an
// explicit marker with the reason, never another row's digest.
QString MD5LineText(const StreamDigest& digest);

// MD5 of the exact bytes of sourcePath:streamName, read to its end. Runs on
// any thread; progress (optional) receives the bytes read and can stop it.
StreamDigest StreamMD5(const std::u16string& sourcePath, const std::u16string& streamName,
                       bool upperCase, CommandProgress* progress = nullptr);

// A name as the log and the MD5 report write it: every control character
// (U+0000..U+001F, U+007F..U+009F), the line and paragraph separators
// (U+2028, U+2029) and "%" itself are written as the percent-encoded bytes of
// their UTF-8 form ("%0A" for a line feed, "%25" for "%"), so a record is
// always exactly its four lines and the name can be decoded again.
QString LogField(const QString& name);

} // namespace tarnwick
