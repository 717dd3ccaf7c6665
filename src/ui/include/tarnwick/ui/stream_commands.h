#pragma once
// The commands that work on the rows of the results list: view, save, delete,
// scan log and MD5 report. The window owns the controls and calls these; each
// reports its outcome as one line in the status bar through the host.
//
// Every command takes its rows from the list when it starts: messages are
// pumped between rows (so the window repaints), and whatever the user does to
// the list meanwhile cannot redirect a save, a digest or a delete to another
// stream.

#include <QFrame>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "tarnwick/ui/results_model.h"

class QDateTime;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarnwick {

// What the commands need from the window.
struct CommandHost {
    QWidget* window = nullptr; // owner of dialogs
    ResultsModel* model = nullptr;
    std::function<void(const QString&)> setStatus; // the status bar's one text
    std::function<int()> selectedRow;              // -1 when no row is selected
    std::function<void()> fixWidth;                // refit the File column after removals
};

// --- Save -----------------------------------------------------------------

// "Save Selected Item ADS to disk".
void miSaveSelectedToDiskClick(CommandHost& host);
// "Save Checked Items ADS to disk".
void miSaveCheckedToDiskClick(CommandHost& host);
// Saves one row's stream as the selected command does, whether or not the row
// is still in the list (the viewer saves the stream it shows).
void SaveRowToDisk(CommandHost& host, const ResultRow& row);

// Writes the exact bytes of the stream sourcePath + streamSuffix (":name") to
// outputFile, replacing a file of that name. True only when the stream was
// read to its end and the file written. On any failure the output path is left
// as it was: a temporary file is renamed into place only after a full read.
bool SaveStreamToFile(const std::u16string& sourcePath, const std::u16string& streamSuffix,
                      const QString& outputFile);

// The output file name of a stream: the file-name part of sourcePath (after
// its last '\' or ':'), "_", the stream name; made safe to stand as one file
// name on any host (see safe_file_names.h).
QString StreamOutputName(const std::u16string& sourcePath, const std::u16string& streamName);

// --- Delete ---------------------------------------------------------------

// "Delete Checked Items" and "Remove selected streams".
void miDeleteClick(CommandHost& host);

// Deletes the one stream streamName of sourcePath. False when it was not
// deleted, whatever the reason; never throws.
bool RemoveStream(const std::u16string& sourcePath, const std::u16string& streamName);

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

// MD5 of the exact bytes of sourcePath:streamName, read to its end.
StreamDigest StreamMD5(const std::u16string& sourcePath, const std::u16string& streamName,
                       bool upperCase);

// --- Viewer ---------------------------------------------------------------

// How much of a stream the viewer reads and shows. A memo lays out its text
// on the window's thread: 16 MiB of short lines took 7 s, one 16 MiB line far
// longer; 1 MiB stays near a second at worst, more than anyone reads on
// screen (the whole stream can be saved to disk).
inline constexpr std::uint64_t ViewerByteCap = 1u << 20;

struct StreamText {
    QString text;     // one character per byte, up to the first NUL
    bool cut = false; // the stream goes on past the cap without a NUL
};

// The stream filePath + streamSuffix decoded one character per byte
// (Windows-1252), up to its first NUL and at most cap bytes. Empty when the
// stream cannot be opened or read.
StreamText ReadStreamText(const std::u16string& filePath, const std::u16string& streamSuffix,
                          std::uint64_t cap = ViewerByteCap);

// The stream viewer: a panel parked off-screen inside the results group until
// it is opened over the list. It wires its own Copy, "Save to disk..." and
// Back buttons.
class TStreamViewer : public QFrame {
public:
    TStreamViewer(CommandHost& host, QWidget* resultsGroup);
    // "&View ADS Contents", the view button and a double-click: shows the
    // selected row's stream; does nothing when no row is selected.
    void miViewClick();
    // Hides the panel; it keeps its place and text.
    void btnBackClick();
    // Puts the memo's text on the clipboard.
    void btnCopyADSClick();
    // Saves the stream on show, also when its row has left the list since.
    void btnSaveADStoDiskClick();

    QPlainTextEdit* memoADS() const { return MemoADS; }
    QLabel* itemLabel() const { return lblItem; }
    QLabel* nameLabel() const { return lblADSName; }
    QLabel* sizeLabel() const { return lblADSSize; }
    QPushButton* copyButton() const { return btnCopyADS; }
    QPushButton* saveButton() const { return btnSaveADStoDisk; }
    QPushButton* backButton() const { return btnBack; }

    // The memo's text as the clipboard receives it: lines joined by "\n".
    QString memoText() const;

private:
    CommandHost& host_;
    QPlainTextEdit* MemoADS;
    QLabel* lblItem;
    QLabel* lblADSName;
    QLabel* lblADSSize;
    QPushButton* btnCopyADS;
    QPushButton* btnSaveADStoDisk;
    QPushButton* btnBack;
    ResultRow viewed_;
    bool hasViewed_ = false;
};

} // namespace tarnwick
