// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a disk's GUID partition table: which copy, which sector size.

#include "gpt_structures.h"
#include "readers.h"

namespace tarnwick::sources {

namespace {

// A short read counts as failure just like an error, since both differ from the requested length.
bool readAll(Reader& disk, std::vector<std::uint8_t>& out, std::uint64_t offset) {
    return disk.read(out.data(), out.size(), offset) == std::int64_t(out.size());
}

// The header at `lba` and its entries, when both are whole and the header
// says it lies there.
std::optional<std::vector<GptEntry>> tableAt(Reader& disk, std::uint32_t sectorSize,
                                             std::uint64_t lba, GptHeader& header,
                                             std::string& reason) {
    std::vector<std::uint8_t> sector(sectorSize);
    // Checked as lba > sectors - 1 rather than by multiplying, so a huge alternateLba cannot wrap,
    // and a disk shorter than one sector fails outright. A 1 MiB disk with 512-byte sectors has
    // 2048 sectors, so LBA 1 to 2047 is allowed.
    if (lba == 0 || disk.size() / sectorSize == 0 || lba > disk.size() / sectorSize - 1 ||
        !readAll(disk, sector, lba * sectorSize)) {
        reason = "it lies past the end of the disk";
        return std::nullopt;
    }
    const auto decoded = decodeGptHeader(sector.data(), sectorSize, reason);
    if (!decoded) {
        return std::nullopt;
    }
    // Refuses a header read at the wrong place or through the wrong sector size, such as a backup
    // copy taken for a primary.
    if (decoded->myLba != lba) {
        reason = "the header names another place as its own";
        return std::nullopt;
    }
    // The header is stored before the entries are checked, so the caller may find it set even when
    // this returns empty.
    header = *decoded;
    std::vector<std::uint8_t> entries(header.entriesBytes());
    // Only the start is bounded here; an array running past the end fails through readAll's short
    // read.
    if (header.entriesLba > disk.size() / sectorSize ||
        !readAll(disk, entries, header.entriesLba * sectorSize)) {
        reason = "its entries lie past the end of the disk";
        return std::nullopt;
    }
    return decodeGptEntries(entries.data(), header, reason);
}

// An MBR with partitions of its own and no protective entry rules the disk.
bool mbrRules(Reader& disk) {
    std::vector<std::uint8_t> mbr(512);
    // Without the 0x55 0xAA boot signature there is no MBR at all.
    if (!readAll(disk, mbr, 0) || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        return false;
    }
    bool used = false;
    for (std::size_t i = 0; i < 4; ++i) {
        // The four primary entries are 16 bytes each from byte 446; the type is the fifth byte of
        // each.
        const std::uint8_t type = mbr[446 + 16 * i + 4];
        // A protective entry means the MBR exists only to shield a GPT.
        if (type == 0xEE) {
            return false;
        }
        used = used || type != 0;
    }
    return used;
}

constexpr std::uint32_t sectorSizes[] = {512, 4096};

} // namespace

std::optional<GptTable> readGpt(Reader& disk) {
    // A disk ruled by its MBR is not searched for a GPT at all.
    if (mbrRules(disk)) {
        return std::nullopt;
    }
    GptTable table;
    GptHeader header;
    std::string reason;
    // The primary at LBA 1 is tried with 512-byte sectors first, then 4096; the first that decodes
    // fixes the sector size.
    for (const std::uint32_t size : sectorSizes) {
        auto entries = tableAt(disk, size, 1, header, reason);
        if (!entries) {
            continue;
        }
        table.sectorSize = size;
        table.entries = std::move(*entries);
        GptHeader backup;
        std::string why;
        // The backup is only verified: its failure adds a note, and the primary's entries are
        // kept.
        if (!tableAt(disk, size, header.alternateLba, backup, why)) {
            table.notes.push_back("the backup GPT is missing or damaged (" + why +
                                  "); the primary table is used");
        }
        return table;
    }
    // Reached only when no primary decodes. The backup is sought in the last sector at each size,
    // and a disk under two sectors is skipped for that size.
    for (const std::uint32_t size : sectorSizes) {
        if (disk.size() < 2 * std::uint64_t(size)) {
            continue;
        }
        auto entries = tableAt(disk, size, disk.size() / size - 1, header, reason);
        if (!entries) {
            continue;
        }
        table.sectorSize = size;
        table.entries = std::move(*entries);
        table.notes.push_back("the primary GPT is missing or damaged; the backup table is used");
        return table;
    }
    return std::nullopt;
}

} // namespace tarnwick::sources
