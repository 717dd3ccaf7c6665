// SPDX-License-Identifier: GPL-3.0-or-later
#include "qcow_header.h"

#include <cstring>

namespace tarnwick::sources {

// Reads up to offset 32 for version 1 and up to offset 23 otherwise, so `bytes` needs at least 33
// readable bytes; openQcow passes a buffer of qcowHeaderPrefixSize (48).
std::optional<std::uint32_t> decodeQcowClusterSize(const std::uint8_t* bytes, std::string& reason) {
    if (std::memcmp(bytes, "QFI\xfb", 4) != 0) {
        reason = "no QCOW header";
        return std::nullopt;
    }
    // The version is a big-endian 32-bit word at offset 4.
    const std::uint32_t version = std::uint32_t(bytes[4]) << 24 | std::uint32_t(bytes[5]) << 16 |
                                  std::uint32_t(bytes[6]) << 8 | bytes[7];
    std::uint32_t bits = 0;
    if (version == 1) {
        // Version 1 holds the cluster bits in one byte at offset 32; versions 2 and 3 hold them in
        // a big-endian word at offset 20.
        bits = bytes[32];
    } else if (version == 2 || version == 3) {
        bits = std::uint32_t(bytes[20]) << 24 | std::uint32_t(bytes[21]) << 16 |
               std::uint32_t(bytes[22]) << 8 | bytes[23];
    } else {
        reason = "an unknown QCOW version (" + std::to_string(version) + ")";
        return std::nullopt;
    }
    // For example, bits 16 gives 65536. The bound also keeps the shift below 32.
    if (bits < 9 || bits > 21) {
        reason = "a QCOW cluster size outside 512 bytes to 2 MiB (2^" + std::to_string(bits) + ")";
        return std::nullopt;
    }
    return std::uint32_t(1) << bits;
}

} // namespace tarnwick::sources
