#pragma once
// The commands that work on the rows of the results list: view, save, delete,
// scan log and MD5 report. The window owns the controls and calls these; each
// reports its outcome as one line in the status bar through the host.

#include <QFrame>
#include <QString>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarnwick {

class ResultsModel;

// What the commands need from the window.
struct CommandHost {
    QWidget* window = nullptr;    // owner of dialogs
    ResultsModel* model = nullptr;
    std::function<void(const QString&)> setStatus; // the status bar's one text
    std::function<int()> selectedRow;              // -1 when no row is selected
    std::function<void()> fixWidth;                // refit the File column after removals
};

// "Save Selected Item ADS to disk".
void miSaveSelectedToDiskClick(CommandHost& host);
// "Save Checked Items ADS to disk".
void miSaveCheckedToDiskClick(CommandHost& host);
// "Delete Checked Items" and "Remove selected streams".
void miDeleteClick(CommandHost& host);
// Tag 1: the MD5 report of the checked rows; tag 2: "Save Complete Scan Log".
void DoSaveLog(CommandHost& host, int tag);

// The stream viewer: a panel parked off-screen inside the results group until
// it is opened over the list.
class TStreamViewer : public QFrame {
public:
    TStreamViewer(CommandHost& host, QWidget* resultsGroup);
    // "&View ADS Contents", the view button and a double-click: shows the
    // selected row's stream; does nothing when no row is selected.
    void miViewClick();

private:
    CommandHost& host_;
};

} // namespace tarnwick
