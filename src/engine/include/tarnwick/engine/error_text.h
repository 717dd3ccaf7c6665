// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The words for a failure, the same in the window and on the command line:
// the system's text, never its error number.

#include <exception>
#include <string>
#include <string_view>

#include "tarnwick/platform/types.h"

namespace tarnwick {

// The system's words for an error code.
std::string systemErrorText(platform::DWORD code);

// The words for the calling thread's last error, with what the platform adds
// about it (the mount holding a volume, what makes a stream protected).
std::string lastErrorText();

// The words for an exception: a stream read error's system text, another
// exception's message, else `unknown`.
std::string exceptionText(const std::exception_ptr& error, std::string_view unknown);

} // namespace tarnwick
