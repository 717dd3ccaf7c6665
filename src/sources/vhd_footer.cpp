// SPDX-License-Identifier: GPL-3.0-or-later
#include "vhd_structures.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

namespace tarnwick::sources {

// The caller must pass at least vhdFooterSize (512) readable bytes. The version field is at offset
// 12, the checksum at offset 64 and the disk type at offset 60.
std::optional<VhdFooter> decodeVhdFooter(const std::uint8_t* bytes, std::string& reason) {
    if (std::memcmp(bytes, "conectix", 8) != 0) {
        reason = "no VHD footer";
        return std::nullopt;
    }
    if (vhdChecksum(bytes, vhdFooterSize, 64) != bigEndian(bytes + 64, 4)) {
        reason = "the VHD footer's checksum is wrong";
        return std::nullopt;
    }
    if (bigEndian(bytes + 12, 4) >> 16 != 1) {
        reason = "an unknown VHD version";
        return std::nullopt;
    }
    VhdFooter footer;
    const std::uint64_t type = bigEndian(bytes + 60, 4);
    // Only types 2 to 4 are accepted, which match the three VhdDiskType values, so the cast below
    // always names one of them.
    if (type < 2 || type > 4) {
        reason = "an unknown VHD disk type (" + std::to_string(type) + ")";
        return std::nullopt;
    }
    footer.diskType = VhdDiskType(type);
    footer.dataOffset = bigEndian(bytes + 16, 8);
    footer.currentSize = bigEndian(bytes + 48, 8);
    std::copy_n(bytes + 68, 16, footer.uniqueId.begin());
    // Fixed disks are exempt from this check. For dynamic and differencing disks, a size of
    // 1000000 bytes fails (1000000 % 512 = 64), while 1048576 bytes passes.
    if (footer.diskType != VhdDiskType::Fixed && footer.currentSize % 512 != 0) {
        reason = "a VHD disk size that is not whole sectors";
        return std::nullopt;
    }
    return footer;
}

} // namespace tarnwick::sources
