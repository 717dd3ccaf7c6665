// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The GUID partition table's two on-disk structures: its header (at LBA 1,
// a backup copy in the disk's last sector) and its entry array. Bytes in, a
// plain struct or a reason out; no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::sources {

struct GptHeader {
    std::uint64_t myLba = 0;
    std::uint64_t alternateLba = 0;
    std::uint64_t entriesLba = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t entrySize = 0;
    std::uint32_t entriesCrc = 0;
    std::size_t entriesBytes() const { return std::size_t(entryCount) * entrySize; }
};

// The largest entry array read: 128 entries of 128 bytes is usual.
constexpr std::size_t maxGptEntriesBytes = 1 << 20;

// `sector` holds one logical sector (512 or 4096 bytes). Empty with `reason`
// set when it is no GPT header: no "EFI PART", a header size outside 92 bytes
// to the sector, a wrong CRC, an entry size that is not 128 times a power of
// two, or an entry array larger than maxGptEntriesBytes.
std::optional<GptHeader> decodeGptHeader(const std::uint8_t* sector, std::size_t sectorSize,
                                         std::string& reason);

struct GptEntry {
    int number = 0;                          // 1-based place in the array
    std::uint64_t firstLba = 0, lastLba = 0; // inclusive
    std::string type;                        // the type GUID, lower case, as libblkid gives it
};

// The used entries (type GUID not zero; an entry that ends before it starts
// is left out) of an array of header.entriesBytes() bytes. Empty with
// `reason` set when the array's CRC is wrong.
std::optional<std::vector<GptEntry>> decodeGptEntries(const std::uint8_t* bytes,
                                                      const GptHeader& header, std::string& reason);

// The CRC-32 the GPT uses (ISO-HDLC, as zlib's crc32).
std::uint32_t gptCrc32(const std::uint8_t* bytes, std::size_t size);

} // namespace tarnwick::sources
