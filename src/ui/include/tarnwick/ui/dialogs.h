// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one message box, its two folder pickers and the desktop font
// for forms. Each dialog is created, run modally and destroyed inside the call;
// nothing is remembered between calls. None of them throws.
//
// While a DialogResponder is installed (dialog_responder.h) it answers the
// message box and both pickers instead of showing them.

#include <QString>

class QWidget;

namespace tarnwick {

enum class MessageKind {
    Warning,      // title "Warning", the system warning icon
    Confirmation, // title "Confirm", the system question icon
};

enum class MessageButtons {
    Ok,    // "OK": default and Esc button
    YesNo, // "&Yes" is the default button, "&No" answers Esc
};

// Every box is centred over the main window; the one position there is.
enum class DialogPosition { MainWindowCenter };

enum class ModalResult { None, Ok, Cancel, Yes, No };

// Shows a modal box and returns the button that closed it. Closing the box
// through its title bar answers as Esc does. "\r\n" and a lone "\r" in the
// text break the line.
ModalResult ShowMessageDialog(const QString& text, MessageKind kind, MessageButtons buttons,
                              DialogPosition position = DialogPosition::MainWindowCenter);

// The system's folder picker for a destination on the host, owned by owner.
// Returns the folder's native path (a root keeps its trailing separator, other
// folders have none), or an empty string when the user gave no folder.
QString BrowseForFolder(QWidget* owner, const QString& instruction);

// The picker for a scan folder. Returns a volume path ("D:\Users", a root as
// "D:\"), or an empty string on cancel. On Linux it browses the attached
// volumes through the platform layer; on Windows it is the system's picker.
// An empty starting folder opens on the list of drives.
QString SelectFolder(const QString& instruction, const QString& startFolder);

// Gives the form the desktop's general font. Controls that carry a font of
// their own take its family only and keep their size, weight and style.
void ApplyMessageFont(QWidget* form);

// The window that dialogs are centred over: the first visible main window,
// else the active window, else nullptr.
QWidget* dialogOwnerWindow();

} // namespace tarnwick
