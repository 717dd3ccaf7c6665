// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few fields of an NTFS boot sector the source survey needs: whether it
// is one, and how long the volume says it is. Bytes in, a struct or a reason
// out; no I/O.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::sources {

struct NtfsBootSector {
    std::uint32_t bytesPerSector = 0;
    std::uint64_t totalSectors = 0;
    // The bytes the volume spans by its own word (its backup boot sector
    // lies in the sector after them, outside the count).
    std::uint64_t volumeBytes() const { return totalSectors * bytesPerSector; }
};

constexpr std::size_t ntfsBootSectorSize = 512;

// Empty with `reason` set when the 512 bytes are not an NTFS boot sector (no
// "NTFS    " name, a sector size that is no power of two from 256 to 4096, no
// sectors, or a size past 2^64 bytes).
std::optional<NtfsBootSector> decodeNtfsBootSector(const std::uint8_t* bytes, std::string& reason);

} // namespace tarnwick::sources
