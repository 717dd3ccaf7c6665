// SPDX-License-Identifier: GPL-3.0-or-later
// Where the volumes are not the host's own drives, the system picker cannot
// see them; the picker browses them through the platform layer instead.
#ifndef _WIN32

#include "tarnwick/ui/dialog_responder.h"
#include "tarnwick/ui/dialogs.h"
#include "volume_folder_dialog.h"

namespace tarnwick {

QString SelectFolder(const QString& instruction, const QString& startFolder) {
    if (DialogResponder* responder = dialogResponder())
        return responder->selectFolder(instruction, startFolder);

    TVolumeFolderDialog dialog(dialogOwnerWindow(), instruction, startFolder);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFolder();
}

} // namespace tarnwick

#endif
