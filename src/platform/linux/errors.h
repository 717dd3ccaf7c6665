#pragma once
// System error codes on Linux: errno values are carried as the same codes the
// Windows build reports, so callers and messages read alike on both.

#include <string>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform::linux_layer {

DWORD errorFromErrno(int err);
std::u16string errorMessage(DWORD code);

} // namespace tarnwick::platform::linux_layer
