// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a picture of the main window to a PNG: the sources named are
// attached, every NTFS drive is scanned, and the window is grabbed once the
// scan has ended. Used by scripts/screenshot.sh under a virtual display.
//
//   tarnwick-screenshot OUTPUT.png [--status=TEXT] [IMAGE|DEVICE|FOLDER]...
//
// --status sets the status bar's text after the scan (to show how a long
// text is shown).

#include <QApplication>
#include <QRadioButton>
#include <QTimer>
#include <iostream>

#include "tarnwick/app/version.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/ui/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::cerr << "Usage: tarnwick-screenshot OUTPUT.png [IMAGE|DEVICE|FOLDER]...\n";
        return 2;
    }
    const tarnwick::CaptionPieces caption = tarnwick::captionPieces();
    tarnwick::TfrmTarnwick window(caption.version, caption.buildDate);
    QString status;
    for (int i = 2; i < args.size(); ++i) {
        if (args[i].startsWith(QLatin1String("--status=")))
            status = args[i].mid(9);
        else
            window.AttachSource(args[i]);
    }
    window.show();
    int exitStatus = 0;
    QTimer::singleShot(200, &window, [&] {
        if (!window.noNTFSDrives()) {
            window.rbFindOnAllNTFSDrives->setChecked(true);
            window.btnScanClick();
        }
        if (!status.isEmpty())
            window.setStatusText(status);
        QCoreApplication::processEvents();
        if (!window.grab().save(args[1], "PNG")) {
            std::cerr << "tarnwick-screenshot: cannot write " << args[1].toStdString() << "\n";
            exitStatus = 1;
        }
        window.close();
    });
    QApplication::exec();
    tarnwick::platform::detachAll();
    return exitStatus;
}
