// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Our own reader of the Windows executable format, for the version resource and
// the link time stamp on systems without the Windows calls. It never loads or
// maps the file and trusts none of its offsets: a file that is cut short,
// malformed or hostile gives nullopt.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "tarnwick/platform/version_info.h"

namespace tarnwick::platform {

// The fixed file version of the first RT_VERSION resource (the one with id 1
// when there are several), in its first language.
std::optional<FileVersion> peFileVersion(std::span<const std::uint8_t> image);
std::optional<FileVersion> peFileVersion(const std::filesystem::path& file);

// The COFF file header's TimeDateStamp.
std::optional<std::uint32_t> peTimeDateStamp(std::span<const std::uint8_t> image);
std::optional<std::uint32_t> peTimeDateStamp(const std::filesystem::path& file);

} // namespace tarnwick::platform
