// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstring>

#include "byte_order.h"
#include "gpt_structures.h"

namespace tarnwick::sources {

std::uint32_t gptCrc32(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only then, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    // The CRC starts at all ones and is inverted at the end, so an empty input gives 0.
    return ~crc;
}

std::optional<GptHeader> decodeGptHeader(const std::uint8_t* sector, std::size_t sectorSize,
                                         std::string& reason) {
    if (std::memcmp(sector, "EFI PART", 8) != 0) {
        reason = "no GPT header";
        return std::nullopt;
    }
    const std::uint32_t headerSize = std::uint32_t(littleEndian(sector + 12, 4));
    // The 4096 cap keeps the copy below inside its fixed buffer, and the sector bound keeps the
    // read inside the caller's sector.
    if (headerSize < 92 || headerSize > sectorSize || headerSize > 4096) {
        reason = "a GPT header size that cannot be (" + std::to_string(headerSize) + ")";
        return std::nullopt;
    }
    std::uint8_t copy[4096];
    std::memcpy(copy, sector, headerSize);
    std::memset(copy + 16, 0, 4); // the CRC is taken with its own field zero
    if (gptCrc32(copy, headerSize) != littleEndian(sector + 16, 4)) {
        reason = "the GPT header's CRC is wrong";
        return std::nullopt;
    }
    GptHeader header;
    header.myLba = littleEndian(sector + 24, 8);
    header.alternateLba = littleEndian(sector + 32, 8);
    header.entriesLba = littleEndian(sector + 72, 8);
    header.entryCount = std::uint32_t(littleEndian(sector + 80, 4));
    header.entrySize = std::uint32_t(littleEndian(sector + 84, 4));
    header.entriesCrc = std::uint32_t(littleEndian(sector + 88, 4));
    // The entry size must be 128 times a power of two: 128 and 256 pass, 384 (unit 3) fails the
    // power check, and 0 or 64 fail as unit 0.
    const std::uint32_t unit = header.entrySize / 128;
    if (header.entrySize % 128 != 0 || unit == 0 || (unit & (unit - 1)) != 0) {
        reason = "a GPT entry size that cannot be (" + std::to_string(header.entrySize) + ")";
        return std::nullopt;
    }
    // The product is taken in 64 bits so that two large 32-bit fields cannot wrap; the usual 128
    // entries of 128 bytes make 16384.
    if (std::uint64_t(header.entryCount) * header.entrySize > maxGptEntriesBytes) {
        reason = "a GPT entry array larger than 1 MiB";
        return std::nullopt;
    }
    return header;
}

} // namespace tarnwick::sources
