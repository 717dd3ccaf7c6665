// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/version_info.h"

#include <windows.h>
#include <winver.h>

#include <vector>

#include "tarnwick/platform/pe_reader.h"

namespace tarnwick::platform {

std::optional<FileVersion> readFileVersion(const std::filesystem::path& exe) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) {
        return std::nullopt;
    }
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || value == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature != 0xFEEF04BDu) {
        return std::nullopt;
    }
    return FileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                       HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

// MapAndLoad takes an ANSI path, so a path outside the code page could not be
// opened; the header is read directly instead, by its wide path.
std::optional<std::uint32_t> readImageTimeStamp(const std::filesystem::path& exe) {
    return peTimeDateStamp(exe);
}

} // namespace tarnwick::platform
