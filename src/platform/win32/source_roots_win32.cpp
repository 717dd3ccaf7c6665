// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/source_roots.h"

namespace tarnwick::platform {

// Windows paths carry their drive already; nothing is attached.
std::string ntfsMountRootOf(const std::string&) {
    return {};
}

} // namespace tarnwick::platform
