// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/dialog_responder.h"

namespace tarnwick {

namespace {
// The one responder in use, null until one is set; while it is set, BrowseForFolder asks it
// instead of showing a dialog.
DialogResponder* installed = nullptr;
}

void setDialogResponder(DialogResponder* responder) {
    installed = responder;
}

DialogResponder* dialogResponder() {
    return installed;
}

} // namespace tarnwick
