// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// System error codes on Linux: errno values are carried as the same codes the
// Windows build reports, so callers and messages read alike on both.

#include <string>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform::posix {

DWORD errorFromErrno(int err);
// The code for a call that has failed: never Success, even when the call left
// errno at 0 (libntfs-3g does that for some refusals).
DWORD failureFromErrno(int err);
std::u16string errorMessage(DWORD code);

// The words behind the last failed delete of this thread (lastErrorDetail()).
void setErrorDetail(std::string detail);
void clearErrorDetail();

} // namespace tarnwick::platform::posix
