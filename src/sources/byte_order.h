// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte helpers shared by the on-disk structure decoders: GPT and NTFS
// fields are little-endian, VHD fields big-endian.

#include <cstddef>
#include <cstdint>

namespace tarnwick::sources {

inline std::uint64_t littleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

inline std::uint64_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The ones' complement of the byte sum, the 4-byte checksum field left out.
inline std::uint32_t vhdChecksum(const std::uint8_t* bytes, std::size_t size,
                                 std::size_t checksumAt) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i < checksumAt || i >= checksumAt + 4) {
            sum += bytes[i];
        }
    }
    return ~sum;
}

} // namespace tarnwick::sources
