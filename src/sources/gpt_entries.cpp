// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>

#include "byte_order.h"
#include "gpt_structures.h"

namespace tarnwick::sources {

namespace {

// A GUID's text from its mixed-endian bytes.
std::string guidText(const std::uint8_t* g) {
    // Thirty-two hex digits and four dashes fill 36 characters, so 40 leaves room for the
    // terminator.
    char text[40];
    // The first three fields are read little-endian; the last eight bytes print in stored order,
    // all in lower-case hex.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  unsigned(littleEndian(g, 4)), unsigned(littleEndian(g + 4, 2)),
                  unsigned(littleEndian(g + 6, 2)), g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                  g[15]);
    return text;
}

} // namespace

std::optional<std::vector<GptEntry>>
decodeGptEntries(const std::uint8_t* bytes, const GptHeader& header, std::string& reason) {
    // bytes must hold at least header.entriesBytes() bytes, the span that both the CRC and the
    // loop read.
    if (gptCrc32(bytes, header.entriesBytes()) != header.entriesCrc) {
        reason = "the GPT entry array's CRC is wrong";
        return std::nullopt;
    }
    std::vector<GptEntry> entries;
    for (std::uint32_t i = 0; i < header.entryCount; ++i) {
        const std::uint8_t* e = bytes + std::size_t(i) * header.entrySize;
        bool used = false;
        // An entry counts as used when any byte of its type GUID, its first 16 bytes, is non-zero.
        for (int b = 0; b < 16 && !used; ++b) {
            used = e[b] != 0;
        }
        if (!used) {
            continue;
        }
        GptEntry entry;
        // Numbers follow the array position, so gaps stay: used entries at indices 0 and 3 become
        // 1 and 4.
        entry.number = int(i) + 1;
        // The first and last LBA sit at bytes 32 and 40 of each entry.
        entry.firstLba = littleEndian(e + 32, 8);
        entry.lastLba = littleEndian(e + 40, 8);
        entry.type = guidText(e);
        if (entry.lastLba >= entry.firstLba) { // one that ends before it starts holds nothing
            entries.push_back(entry);
        }
    }
    return entries;
}

} // namespace tarnwick::sources
