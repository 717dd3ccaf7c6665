// SPDX-License-Identifier: GPL-3.0-or-later
// Set-up, tear-down and the window's states: Idle, Scanning and NoNTFSDrives.
// What each control shows in each state is decided here and nowhere else.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include "form_controls.h"

#include "anchored_children.h"
#include "skipped_status.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/engine/volume_queries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/drive_description.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/png_image_button.h"
#include "tarnwick/ui/results_model.h"

namespace tarnwick {

QString TfrmTarnwick::captionFor(const QString& version, const QString& buildDate) {
    return QStringLiteral("Tarnwick ") + version + QStringLiteral(" (") + buildDate +
           QStringLiteral(") - ") + QString::fromLatin1(CaptionNotice);
}

void TfrmTarnwick::FormCreate() {
    ApplyMessageFont(this);
    // The desktop's family may run wider than the designed one; a label then
    // grows rather than cut its text.
    clientAnchors_->growToContents(lblTitle);
    clientAnchors_->growToContents(lblDescription);
    resultsAnchors_->growToContents(lblWhatAreADS);
    setWindowTitle(captionFor(version_, buildDate_));
    updateNoNTFSState();
    results_->clear();
    // Also without NTFS drives: a volume attached later is scanned with it.
    Scanner = std::make_unique<TStreamScanner>();
}

TfrmTarnwick::~TfrmTarnwick() {
    // FormDestroy. The handlers point into this window; a scan still running
    // (it cannot be, after the close query) must not call them while the
    // scanner stops it.
    if (Scanner) {
        Scanner->OnStreamFound = nullptr;
        Scanner->OnProgress = nullptr;
        Scanner.reset();
    }
    // The list's destruction sends its scroll bar events; by then it is no
    // longer a list, so the filter must not see them.
    lvMain->removeEventFilter(this);
    lvMain->verticalScrollBar()->removeEventFilter(this);
    // The viewer and the list refer to host_ and results_; they go first.
    delete pmFiles;
    delete takeCentralWidget();
}

QString TfrmTarnwick::statusText() const {
    return statusLabel_->text();
}

void TfrmTarnwick::setStatusText(const QString& text) {
    statusLabel_->setText(text);
}

void TfrmTarnwick::enterScanning() {
    activity_ = Activity::Scanning;
    setCommandsEnabled(false);
    PNGImageButton1->hide();
    // Busy until the scan knows how much there is (the volume's index may
    // take seconds to build); the first count turns it into a percentage.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->show();
    setStatusText(QStringLiteral("Scanning..."));
    btnScan->setEnabled(false);
    btnCancel->setEnabled(true);
    btnRemoveADS->setEnabled(false);
    btnViewStreamContents->setEnabled(false);
    // The drive table must not change under a running walk.
    btnAttach->setEnabled(false);
    btnAttach->hide();
    miScan->setText(QStringLiteral("Abort Scan"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TfrmTarnwick::leaveScanning() {
    activity_ = Activity::Idle;
    setCommandsEnabled(true);
    showPendingRows();
    ProgressBar1->hide();
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    PNGImageButton1->show();
    btnScan->setEnabled(true);
    btnCancel->setEnabled(false);
    btnRemoveADS->setEnabled(true);
    btnAttach->setEnabled(true);
    btnAttach->setVisible(platform::canAttachSources());
    QApplication::restoreOverrideCursor();
    miScan->setText(QStringLiteral("Start Scan"));
    setStatusText(QStringLiteral("Found %1 item(s) containing ADS out of %2 file(s) scanned")
                      .arg(results_->rowCount())
                      .arg(Scanner->FilesScanned) +
                  takeSkippedEntriesSuffix());
}

void TfrmTarnwick::beginCommand(CommandProgress& progress) {
    activity_ = Activity::Command;
    run_ = &progress;
    removeWasEnabled_ = btnRemoveADS->isEnabled();
    setCommandsEnabled(false);
    btnRemoveADS->setEnabled(false);
    btnScan->setEnabled(false);
    miScan->setEnabled(false);
    btnCancel->setEnabled(true);
    btnAttach->setEnabled(false);
    btnAttach->hide();
    PNGImageButton1->hide();
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    runTimer_->start();
}

void TfrmTarnwick::endCommand() {
    runTimer_->stop();
    run_ = nullptr;
    activity_ = Activity::Idle;
    setCommandsEnabled(true);
    btnRemoveADS->setEnabled(removeWasEnabled_);
    btnScan->setEnabled(true);
    miScan->setEnabled(true);
    btnCancel->setEnabled(false);
    btnAttach->setEnabled(true);
    btnAttach->setVisible(platform::canAttachSources());
    ProgressBar1->hide();
    ProgressBar1->setValue(0);
    PNGImageButton1->show();
}

void TfrmTarnwick::setCommandsEnabled(bool enabled) {
    for (QAction* command :
         {miSaveSelectedToDisk, miSaveCheckedToDisk, miDelete, miMD5Hash, miScanLog})
        command->setEnabled(enabled);
    pnlViewADSContents->saveButton()->setEnabled(enabled);
}

void TfrmTarnwick::updateNoNTFSState() {
    noNTFSDrives_ = GetNTFSDrives().empty();
    gbOptions->setEnabled(!noNTFSDrives_);
    gbScan->setEnabled(!noNTFSDrives_);
    pnlNoNTFSDrivesFound->setVisible(noNTFSDrives_);
}

bool TfrmTarnwick::AttachSource(const QString& hostPath) {
    const auto result = platform::attachSource(QFile::encodeName(hostPath).toStdString());
    if (!result.ok) {
        setStatusText(QStringLiteral("Could not attach ") +
                      QFile::decodeName(QByteArray::fromStdString(result.error)));
        return false;
    }
    QStringList drives; // a partitioned disk or shadow copies give several
    for (const char16_t letter : result.letters)
        drives << QString(QChar(letter)) + QLatin1Char(':');
    const QString drive = drives.join(QStringLiteral(", "));
    if (IsNTFSDrive(result.letter)) {
        setStatusText(QStringLiteral("Attached %1 as %2").arg(hostPath, drive));
    } else {
        TVolumeInfo info;
        GetVolumeInfo(result.letter, info);
        setStatusText(QStringLiteral("Attached %1 as %2, which is not NTFS (%3)")
                          .arg(hostPath, drive, QString::fromStdU16String(info.FileSystemName)));
    }
    updateNoNTFSState();
    return true;
}

void TfrmTarnwick::reportSources(const QStringList& refused) {
    if (!refused.isEmpty()) {
        setStatusText(refused.join(QStringLiteral("; ")));
        return;
    }
    const auto volumes = platform::attachedVolumes();
    if (volumes.empty())
        return;
    // A handful is named in full; more would only be cut off in the bar.
    constexpr std::size_t named = 3;
    if (volumes.size() <= named) {
        QStringList names;
        for (const auto& volume : volumes)
            names << DriveDescription(volume.letter);
        setStatusText(QStringLiteral("Attached ") + names.join(QStringLiteral(", ")));
    } else {
        setStatusText(QStringLiteral("Attached %1 sources, the first %2")
                          .arg(volumes.size())
                          .arg(DriveDescription(volumes.front().letter)));
    }
}

void TfrmTarnwick::btnAttachClick() {
    if (activity_ != Activity::Idle)
        return;
    // Block devices do not show in the list; their path can be typed.
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Attach an NTFS image or device"), QString(),
        QStringLiteral("Disk images (*.img *.raw *.dd *.bin *.ntfs *.001 *.E01 *.Ex01 *.vhd *.vhdx "
                       "*.vmdk *.qcow2);;All files (*)"));
    if (!path.isEmpty())
        AttachSource(path);
}

} // namespace tarnwick
