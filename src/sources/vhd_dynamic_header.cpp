// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "tarnwick/platform/text.h"
#include "vhd_structures.h"

namespace tarnwick::sources {

using namespace tarnwick::platform;

// The caller must pass at least vhdDynamicHeaderSize (1024) readable bytes. Each check returns at
// the first failure, in a fixed order: cookie, checksum, version, then block size. Only the first
// of these failures is reported in `reason`.
std::optional<VhdDynamicHeader> decodeVhdDynamicHeader(const std::uint8_t* bytes,
                                                       std::string& reason) {
    if (std::memcmp(bytes, "cxsparse", 8) != 0) {
        reason = "no VHD dynamic header";
        return std::nullopt;
    }
    // The stored checksum is the big-endian word at offset 36, and vhdChecksum is told that offset
    // while it sums the 1024 bytes.
    if (vhdChecksum(bytes, vhdDynamicHeaderSize, 36) != bigEndian(bytes + 36, 4)) {
        reason = "the VHD dynamic header's checksum is wrong";
        return std::nullopt;
    }
    // Only the upper 16 bits of the version word are tested, so any minor version under major
    // version 1 is accepted.
    if (bigEndian(bytes + 24, 4) >> 16 != 1) {
        reason = "an unknown VHD dynamic header version";
        return std::nullopt;
    }
    VhdDynamicHeader header;
    header.tableOffset = bigEndian(bytes + 16, 8);
    header.maxTableEntries = std::uint32_t(bigEndian(bytes + 28, 4));
    header.blockSize = std::uint32_t(bigEndian(bytes + 32, 4));
    const std::uint32_t size = header.blockSize;
    // Worked example: 2 MiB (0x200000) passes, since 0x200000 & 0x1FFFFF is 0. 3000 fails the
    // power-of-two test, and 512 MiB fails the upper bound of 256u << 20, which is 268435456.
    if (size < 512 || size > (256u << 20) || (size & (size - 1)) != 0) {
        reason = "a VHD block size that is not a power of two from 512 bytes to 256 MiB (" +
                 std::to_string(size) + ")";
        return std::nullopt;
    }
    std::copy_n(bytes + 40, 16, header.parentId.begin());
    // The parent's name: UTF-16 big-endian, 256 units, ended by the first zero.
    std::u16string name;
    // The name starts at offset 64 with two bytes per unit. When no unit is zero, all 256 units
    // (512 bytes) are taken. Units go to toUtf8 unchanged, surrogate pairs included.
    for (std::size_t i = 0; i < 256; ++i) {
        const char16_t unit = char16_t(bigEndian(bytes + 64 + 2 * i, 2));
        if (unit == 0) {
            break;
        }
        name += unit;
    }
    header.parentName = toUtf8(name);
    return header;
}

} // namespace tarnwick::sources
