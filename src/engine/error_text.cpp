// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/error_text.h"

#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick {

// The platform's UTF-16 message for the code, converted to UTF-8.
std::string systemErrorText(platform::DWORD code) {
    return platform::toUtf8(platform::currentPlatform().systemErrorMessage(code));
}

std::string lastErrorText() {
    std::string text = systemErrorText(platform::currentPlatform().lastError());
    // Any extra detail the platform keeps about the last error is appended in parentheses: "text
    // (detail)".
    if (const std::string detail = platform::lastErrorDetail(); !detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

// A null pointer gives `unknown`.
std::string exceptionText(const std::exception_ptr& error, std::string_view unknown) {
    if (!error) {
        return std::string(unknown);
    }
    try {
        // Rethrowing lets the handlers below tell the exception's type apart; each of them
        // returns, so nothing escapes.
        std::rethrow_exception(error);
    } catch (const StreamReadError& e) {
        // Its message leads with the code, for logs; people get the words.
        return systemErrorText(e.code());
    } catch (const std::exception& e) {
        // Any other standard exception gives its what() text unchanged.
        return e.what();
    } catch (...) {
        // An exception not derived from std::exception gives the caller's fallback text.
        return std::string(unknown);
    }
}

} // namespace tarnwick
