// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text conversions shared by every layer.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// UTF-16 <-> UTF-8. Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

// One character per byte through Windows-1252 (the five unassigned bytes map
// to the C1 controls of the same value, so every byte survives).
std::u16string decodeWindows1252(std::span<const std::uint8_t> bytes);

// ASCII-only case folding, as the file system's own comparisons need.
char16_t asciiLower(char16_t c);
std::u16string asciiLower(std::u16string_view text);

// The text of an error code of our own (see error:: in types.h); empty for
// the system's codes.
std::u16string applicationErrorMessage(std::uint32_t code);

} // namespace tarnwick::platform
