// SPDX-License-Identifier: GPL-3.0-or-later
// The scan command: the location from the options group, the refusals, one
// run of the scanner with its rows and progress, Stop, and the two handlers
// that fill in the folder.

#include <exception>

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "scan_location.h"
#include "skipped_status.h"
#include "tarnwick/engine/known_streams_files.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/engine/volume_queries.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/results_model.h"

namespace tarnwick {

namespace {

void refuseNotNTFS() {
    ShowMessageDialog(
        QStringLiteral("The selected partition/folder is not formatted as NTFS.\r\n\r\n"
                       "Only NTFS formatted drives contain Alternate Data Streams"),
        MessageKind::Warning, MessageButtons::Ok);
}

// What the application's default error report would show.
void reportError(const std::exception_ptr& error) {
    ShowMessageDialog(ErrorText(error, QStringLiteral("The scan stopped with an unexpected error")),
                      MessageKind::Warning, MessageButtons::Ok);
}

} // namespace

bool TfrmTarnwick::handLocationToScanner() {
    const bool allDrives = rbFindOnAllNTFSDrives->isChecked();
    if (rbFindOnFolder->isChecked()) {
        const TypedScanFolder folder = typedScanFolder(edtPath->text());
        if (folder.hostFolderOutsideVolumes) {
            refuseNotNTFS();
            return false;
        }
        if (!volumeFolderExists(folder.volumePath)) {
            setStatusText(QStringLiteral("Please select a valid scan path before proceeding"));
            return false;
        }
        Scanner->ScanPath = folder.volumePath;
        Scanner->ScanDrives.clear();
    } else if (allDrives) {
        Scanner->ScanDrives = GetNTFSDrives();
    } else {
        Scanner->ScanPath = GetWindowsFolder();
        Scanner->ScanDrives.clear();
    }
    // Only the first drive is tested; the scanner skips later ones that are
    // not NTFS.
    const std::u16string& handed = allDrives ? Scanner->ScanDrives : Scanner->ScanPath;
    if (handed.empty() || !IsNTFSDrive(handed.front())) {
        refuseNotNTFS();
        return false;
    }
    return true;
}

void TfrmTarnwick::btnScanClick() {
    // A second scan, or one under a running command, would pull the rows
    // from under it.
    if (activity_ != Activity::Idle)
        return;
    if (!handLocationToScanner()) {
        miScan->setText(QStringLiteral("Start Scan"));
        return;
    }
    results_->clear();
    forgetSkippedEntries();
    enterScanning();
    Scanner->OnStreamFound = [this](const std::u16string& fileName, const TADSObject& stream) {
        ScannerStreamFound(fileName, stream);
    };
    Scanner->OnProgress = [this](const std::u16string& folderName, std::uint8_t percent) {
        ScannerProgress(folderName, percent);
    };
    Scanner->IgnoreSafeStreams = cbIgonreADS->isChecked();
    hideKnown_ = cbHideKnown->isChecked();

    std::exception_ptr escaped;
    try {
        Scanner->Execute();
    } catch (...) {
        escaped = std::current_exception();
    }
    leaveScanning();
    if (escaped)
        reportError(escaped);
}

void TfrmTarnwick::ScannerStreamFound(const std::u16string& fileName, const TADSObject& stream) {
    if (hideKnown_ &&
        lookUpKnown(stream.Name, Scanner && !Scanner->FoundProtectedReason.empty()).cls ==
            KnownClass::Benign) {
        return;
    }
    results_->appendLater(
        {fileName, stream.Name, stream.Size, false, Scanner ? Scanner->FoundFileReference : 0,
         Scanner ? QString::fromStdString(Scanner->FoundProtectedReason) : QString()});
    btnViewStreamContents->setEnabled(true);
}

void TfrmTarnwick::ScannerProgress(const std::u16string& folderName, std::uint8_t percent) {
    // Until a first count is known the bar stays busy and the status says so.
    if (ProgressBar1->maximum() == 0) {
        if (percent == 0)
            return;
        ProgressBar1->setRange(0, 100);
    }
    setStatusText(QString::fromStdU16String(folderName));
    // A bar ignores a value past its range and would keep its last one.
    ProgressBar1->setValue(std::min<int>(percent, 100));
}

void TfrmTarnwick::btnCancelClick() {
    if (activity_ == Activity::Command) {
        run_->stop(); // the command ends its row and reports what it did
        return;
    }
    Scanner->Abort();
    setStatusText(QString());
    ProgressBar1->setValue(0);
    ProgressBar1->hide();
}

void TfrmTarnwick::miScanClick() {
    if (activity_ == Activity::Scanning) {
        btnCancelClick();
    } else if (activity_ == Activity::Idle) {
        miScan->setText(QStringLiteral("Abort Scan"));
        btnScanClick();
    }
}

void TfrmTarnwick::edtPathChange() {
    if (!edtPath->text().isEmpty())
        rbFindOnFolder->setChecked(true);
}

void TfrmTarnwick::btnBrowseClick() {
    setStatusText(QStringLiteral("Waiting for scan location"));
    QString start = edtPath->text();
    const TypedScanFolder typed = typedScanFolder(start);
    if (!typed.volumePath.empty())
        start = QString::fromStdU16String(typed.volumePath);
    const QString chosen = SelectFolder(QString(), start);
    if (chosen.isEmpty() || !volumeFolderExists(chosen.toStdU16String())) {
        setStatusText(QStringLiteral("Waiting for user action"));
        return;
    }
    if (chosen == edtPath->text())
        edtPathChange(); // the text did not change, so no change event comes
    else
        edtPath->setText(chosen);
}

} // namespace tarnwick
