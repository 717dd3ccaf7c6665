// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows system picker; the volumes are the system's own drives there.
#ifdef _WIN32

#include <QDir>
#include <QFileDialog>
#include <QUrl>

#include "tarnwick/ui/dialog_responder.h"
#include "tarnwick/ui/dialogs.h"

namespace tarnwick {

QString SelectFolder(const QString& instruction, const QString& startFolder) {
    if (DialogResponder* responder = dialogResponder())
        return responder->selectFolder(instruction, startFolder);

    // The known folder "This PC", so an empty start opens on the drives.
    const QUrl start = startFolder.isEmpty()
                           ? QUrl(QStringLiteral("clsid:0AC0837C-BBF8-452A-850D-79D08E667CA7"))
                           : QUrl::fromLocalFile(startFolder);
    const QUrl chosen = QFileDialog::getExistingDirectoryUrl(
        dialogOwnerWindow(), QStringLiteral("Select Directory"), start, QFileDialog::ShowDirsOnly,
        {QStringLiteral("file")});
    return chosen.isLocalFile() ? QDir::toNativeSeparators(chosen.toLocalFile()) : QString();
}

} // namespace tarnwick

#endif
