// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmTarnwick: the one window. Scan options, the scan command with its
// progress and totals, the results list with its context menu, the stream
// viewer laid over the list, and the status bar.
//
// A scan does not return to the application's event loop: btnScanClick stays
// inside the scanner's Execute, which keeps dispatching events, so every other
// handler here may run nested inside it; a command on the rows (save, MD5
// report, delete) waits the same way. One activity runs at a time: while a
// scan runs no command starts, and while a command runs no scan and no other
// command starts. Stop and the close query end whichever runs.
//
// The controls carry their design names and are public, so that tests can
// drive them; handlers are public for the same reason.

#include <cstdint>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include "tarnwick/engine/ads.h"
#include "tarnwick/ui/info_popup.h"
#include "tarnwick/ui/stream_commands.h"
#include "tarnwick/ui/stream_viewer.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;
class QTreeView;

class QKeyEvent;

namespace tarnwick {

class AnchoredChildren;
class ResultsModel;
class TPNGImageButton;
class TElidedText;
class TStreamScanner;

class TfrmTarnwick : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window at its design size (client 729 x 540), centred on
    // the screen, and runs FormCreate. version and buildDate are the
    // caption's computed pieces ("1.23c", "March 3, 2011").
    explicit TfrmTarnwick(const QString& version = QString(), const QString& buildDate = QString(),
                          QWidget* parent = nullptr);
    // FormDestroy: a scan still running is stopped by the scanner's destructor.
    ~TfrmTarnwick() override;

    static constexpr int DesignWidth = 729;
    static constexpr int DesignHeight = 540;
    // The smallest size at which every control keeps its room: the buttons
    // stay clear of the texts beside them and the viewer shows all of its own.
    static constexpr int MinimumWidth = 600;
    static constexpr int MinimumHeight = 440;
    // "Tarnwick " + version + " (" + build date + ") - " + this.
    static const char* const CaptionNotice;
    static QString captionFor(const QString& version, const QString& buildDate);

    // --- Status bar ---
    QString statusText() const;
    void setStatusText(const QString& text);

    // --- Set-up and tear-down ---
    void FormCreate();
    // Whether the window may close now; asks first while a scan runs.
    bool FormCloseQuery();

    // --- Scan command ---
    void btnScanClick();
    void miScanClick();
    void btnCancelClick();
    void ScannerStreamFound(const std::u16string& fileName, const TADSObject& stream);
    void ScannerProgress(const std::u16string& folderName, std::uint8_t percent);
    void edtPathChange();
    void btnBrowseClick();
    bool scanning() const { return activity_ == Activity::Scanning; }
    // A save, MD5 report or delete is running.
    bool commandRunning() const { return activity_ == Activity::Command; }

    // --- Results list ---
    int CheckedCount();
    // Tag 1 Check All, 2 Check None, 3 Invert Selection; any other ticks all.
    void SelectAction(int tag);
    void pmFilesPopup();
    void lvMainClick();
    void lvMainDblClick();
    void miViewClick();
    // The selected row, or -1.
    int selectedRow() const;
    // The list's hint: the path of the row last clicked.
    QString lvMainHint() const;
    void FixWidth();
    void FitFileColumn();

    // --- Help link and information pop-up ---
    void lblWhatAreADSClick();
    TADSInfoPopUp* infoPopUp() const { return infoPopUp_; }
    void PNGImageButton1Click();

    // --- Sources (where volumes are attached rather than the system's own) ---
    // Attaches an NTFS image, device or host folder and reports the outcome in
    // the status bar; leaves the no-NTFS state once an NTFS volume is there.
    bool AttachSource(const QString& hostPath);
    void btnAttachClick();
    // Whether the window is in its no-NTFS state.
    bool noNTFSDrives() const { return noNTFSDrives_; }

    ResultsModel& model() { return *results_; }
    TStreamScanner& scanner() { return *Scanner; }

    // The start-up status: every source attached (or their count and the
    // first) and the sources refused with their reasons.
    void reportSources(const QStringList& refused);

    // --- Controls, by their design names ---
    QWidget* shpTitle = nullptr;
    QLabel* imgLogo = nullptr;
    QWidget* bvlTitle = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblDescription = nullptr;
    TPNGImageButton* PNGImageButton1 = nullptr;
    QPushButton* btnAttach = nullptr; // shown only where sources can be attached
    QProgressBar* ProgressBar1 = nullptr;
    QGroupBox* gbOptions = nullptr;
    QRadioButton* rbFindOnWindowsFolder = nullptr;
    QRadioButton* rbFindOnAllNTFSDrives = nullptr;
    QRadioButton* rbFindOnFolder = nullptr;
    QLineEdit* edtPath = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnScan = nullptr;
    QCheckBox* cbIgonreADS = nullptr;
    QCheckBox* cbHideKnown = nullptr; // streams the catalogue calls benign
    QGroupBox* gbScan = nullptr;
    QTreeView* lvMain = nullptr;
    QLabel* pnlNoNTFSDrivesFound = nullptr;
    QPushButton* btnRemoveADS = nullptr;
    QPushButton* btnViewStreamContents = nullptr;
    QLabel* imgWhatAreADS = nullptr;
    QLabel* lblWhatAreADS = nullptr;
    TStreamViewer* pnlViewADSContents = nullptr;
    QStatusBar* sbMain = nullptr;
    QMenu* pmFiles = nullptr;
    QAction* miScan = nullptr;
    QAction* miView = nullptr;
    QAction* miSepOne = nullptr;
    QAction* miAll = nullptr;
    QAction* miNone = nullptr;
    QAction* miInvert = nullptr;
    QAction* miSepTwo = nullptr;
    QAction* miSaveSelectedToDisk = nullptr;
    QAction* miSaveCheckedToDisk = nullptr;
    QAction* miDelete = nullptr;
    QAction* miSepThree = nullptr;
    QAction* miMD5Hash = nullptr;
    QAction* miScanLog = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool listKey(QKeyEvent* key);

private:
    // Layout (main_window_layout.cpp).
    void createHeader(QWidget* client);
    void createOptionsGroup(QWidget* client);
    void createResultsGroup(QWidget* client);
    void createStatusBar();
    void createContextMenu();
    void arrangeTabOrder();
    void connectHandlers();

    // States (main_window_states.cpp).
    void enterScanning();
    void leaveScanning();
    void beginCommand(CommandProgress& progress);
    void endCommand();
    // The save, delete and log commands (menu items, the remove button, the
    // viewer's save button): usable only while nothing runs.
    void setCommandsEnabled(bool enabled);
    void updateNoNTFSState();

    // The rows still waiting to be shown are shown now; every handler that
    // reads the rows calls this first.
    void showPendingRows();

    // The scan location chosen in the options group, handed to the scanner.
    // False, with the refusal shown, when the scan cannot start.
    bool handLocationToScanner();

    std::unique_ptr<TStreamScanner> Scanner;
    ResultsModel* results_ = nullptr;
    CommandHost host_;
    AnchoredChildren* clientAnchors_ = nullptr;
    AnchoredChildren* optionsAnchors_ = nullptr;
    AnchoredChildren* resultsAnchors_ = nullptr;
    TElidedText* statusLabel_ = nullptr;
    QPointer<TADSInfoPopUp> infoPopUp_;
    QString hint_; // the list's hint, as plain text
    QString version_;
    QString buildDate_;
    bool noNTFSDrives_ = false;
    enum class Activity { Idle, Scanning, Command };
    Activity activity_ = Activity::Idle;
    bool hideKnown_ = false;         // cbHideKnown as the running scan began
    CommandProgress* run_ = nullptr; // the running command's, while one runs
    QTimer* runTimer_ = nullptr;     // shows run_'s progress
    bool removeWasEnabled_ = false;
};

} // namespace tarnwick
