// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs_boot_sector.h"
#include "byte_order.h"

#include <cstring>
#include <limits>

namespace tarnwick::sources {

std::optional<NtfsBootSector> decodeNtfsBootSector(const std::uint8_t* bytes, std::string& reason) {
    // The name field at byte 3 must read "NTFS" padded with four spaces.
    if (std::memcmp(bytes + 3, "NTFS    ", 8) != 0) {
        reason = "no NTFS boot sector";
        return std::nullopt;
    }
    NtfsBootSector boot;
    boot.bytesPerSector = std::uint32_t(littleEndian(bytes + 11, 2));
    boot.totalSectors = littleEndian(bytes + 40, 8);
    const std::uint32_t size = boot.bytesPerSector;
    // The sector size is checked before the volume size, so the division below never divides by
    // zero.
    if (size < 256 || size > 4096 || (size & (size - 1)) != 0) {
        reason = "an NTFS sector size that is not a power of two from 256 to 4096 (" +
                 std::to_string(size) + ")";
        return std::nullopt;
    }
    // The division bound keeps volumeBytes() from wrapping: with 512-byte sectors, any count above
    // max/512 is refused.
    if (boot.totalSectors == 0 ||
        boot.totalSectors > std::numeric_limits<std::uint64_t>::max() / size) {
        reason = "an NTFS volume size that cannot be (" + std::to_string(boot.totalSectors) +
                 " sectors)";
        return std::nullopt;
    }
    return boot;
}

} // namespace tarnwick::sources
