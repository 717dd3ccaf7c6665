// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the finder shows to the user goes through these seams, because the
// search library links only QtCore. The window plugs in its message box and
// its exception display; until then both write to standard error. Both run
// in the finder's (GUI) thread.

#include <exception>
#include <functional>
#include <string>

namespace tarnwick {

// The exception class whose escape from a search is never shown.
struct SilentAbort : std::exception {
    const char* what() const noexcept override { return "Operation aborted"; }
};

// A modal box with one OK button.
using FinderMessageBox =
    std::function<void(const std::u16string& text, const std::u16string& caption)>;
// The application's exception display.
using FinderExceptionDisplay = std::function<void(std::exception_ptr exception)>;

// An empty function restores the default.
void setFinderMessageBox(FinderMessageBox show);
void setFinderExceptionDisplay(FinderExceptionDisplay show);

void showFinderMessage(const std::u16string& text, const std::u16string& caption);
void showFinderException(std::exception_ptr exception);

} // namespace tarnwick
