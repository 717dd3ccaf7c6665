// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Version and link-time facts of a Windows executable file: the fixed file
// version of its version resource and the time stamp its linker wrote into the
// file header. Both answer nullopt when the file cannot be read, is not a
// Windows executable, or lacks the record; nothing here throws.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarnwick::platform {

// The four 16-bit parts of the fixed file version (dwFileVersionMS holds
// major and minor, dwFileVersionLS release and build, high word first).
struct FileVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t release = 0;
    std::uint16_t build = 0;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

std::optional<FileVersion> readFileVersion(const std::filesystem::path& exe);

// The file header's TimeDateStamp: seconds since 1970-01-01 00:00:00 UTC.
std::optional<std::uint32_t> readImageTimeStamp(const std::filesystem::path& exe);

} // namespace tarnwick::platform
