// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The seam through which tests answer the program's dialogs. While a
// responder is installed, ShowMessageDialog, BrowseForFolder and SelectFolder
// ask it and show nothing.

#include <QString>

#include "tarnwick/ui/dialogs.h"

namespace tarnwick {

class DialogResponder {
public:
    virtual ~DialogResponder() = default;
    virtual ModalResult messageDialog(const QString& text, MessageKind kind,
                                      MessageButtons buttons) = 0;
    virtual QString browseForFolder(const QString& instruction) = 0;
    virtual QString selectFolder(const QString& instruction, const QString& startFolder) = 0;
};

// Installs a responder for the whole process (GUI thread); nullptr removes it.
void setDialogResponder(DialogResponder* responder);
DialogResponder* dialogResponder();

} // namespace tarnwick
