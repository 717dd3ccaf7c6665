// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/search/finder_dialogs.h"

#include <cstdio>

#include "tarnwick/platform/text.h"

namespace tarnwick {

namespace {

// Each hook is a function-local static, so it exists on first use whatever the
// static-initialisation order. It stays empty until a setter installs one.
FinderMessageBox& messageBox() {
    static FinderMessageBox show;
    return show;
}

FinderExceptionDisplay& exceptionDisplay() {
    static FinderExceptionDisplay show;
    return show;
}

} // namespace

void setFinderMessageBox(FinderMessageBox show) {
    messageBox() = std::move(show);
}

void setFinderExceptionDisplay(FinderExceptionDisplay show) {
    exceptionDisplay() = std::move(show);
}

// Without an installed hook, the caption and text are written to stderr as UTF-8.
void showFinderMessage(const std::u16string& text, const std::u16string& caption) {
    if (messageBox()) {
        messageBox()(text, caption);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", platform::toUtf8(caption).c_str(),
                 platform::toUtf8(text).c_str());
}

// A null exception prints a plain failure line. Otherwise the exception is rethrown only to read
// what() when it derives from std::exception.
void showFinderException(std::exception_ptr exception) {
    if (exceptionDisplay()) {
        exceptionDisplay()(exception);
        return;
    }
    try {
        if (exception) {
            std::rethrow_exception(exception);
        }
        std::fprintf(stderr, "Search failed\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Search failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Search failed: unknown exception\n");
    }
}

} // namespace tarnwick
