// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/version_info.h"
#include "tarnwick/platform/pe_reader.h"

// No version or image-help services here: our own reader of the format stands
// in for them.

namespace tarnwick::platform {

std::optional<FileVersion> readFileVersion(const std::filesystem::path& exe) {
    return peFileVersion(exe);
}

std::optional<std::uint32_t> readImageTimeStamp(const std::filesystem::path& exe) {
    return peTimeDateStamp(exe);
}

} // namespace tarnwick::platform
