// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QFileDialog>

#include "tarnwick/ui/dialog_responder.h"
#include "tarnwick/ui/dialogs.h"

namespace tarnwick {

QString BrowseForFolder(QWidget* owner, const QString& instruction) {
    if (DialogResponder* responder = dialogResponder())
        return responder->browseForFolder(instruction);

    // Always start at home: with no folder given, the dialog would reopen the
    // folder of the previous call.
    const QString folder = QFileDialog::getExistingDirectory(owner, instruction, QDir::homePath(),
                                                             QFileDialog::ShowDirsOnly);
    return folder.isEmpty() ? QString() : QDir::toNativeSeparators(folder);
}

} // namespace tarnwick
