// SPDX-License-Identifier: GPL-3.0-or-later
// The on-disk structures the source readers decode themselves, from crafted
// bytes: each case changes a valid structure and says what must come out.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sources/gpt_structures.h"
#include "sources/libyal_errors.h"
#include "sources/ntfs_boot_sector.h"
#include "sources/qcow_header.h"
#include "sources/vhd_structures.h"

namespace tarnwick::sources {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low count bytes of value at b[at], most significant byte first, as the VHD and QCOW
// fields here are stored; bytes above count are dropped, and at + count must fit in b.
void putBig(Bytes& b, std::size_t at, std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        b[at + std::size_t(i)] = std::uint8_t(value);
        value >>= 8;
    }
}

// The same with the least significant byte first, the order of the NTFS and GPT fields;
// putLittle(b, 11, 512, 2) stores 0x00 then 0x02.
void putLittle(Bytes& b, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        b[at + std::size_t(i)] = std::uint8_t(value);
        value >>= 8;
    }
}

// The ones' complement of the byte sum with the checksum field zero.
void seal(Bytes& b, std::size_t checksumAt) {
    // The field is zeroed first so the sum covers only the other bytes; otherwise a stale checksum
    // would feed into the new one.
    putBig(b, checksumAt, 0, 4);
    // A 32-bit sum cannot overflow for these buffers: 1024 bytes of 0xFF add up to 261,120.
    std::uint32_t sum = 0;
    for (auto byte : b) {
        sum += byte;
    }
    // Only the low four bytes of the complement are written, big-endian.
    putBig(b, checksumAt, ~sum, 4);
}

// Builds a valid 512-byte VHD footer of the given disk type, with a current size of 64 MiB at 48
// and a unique id of 0x10 through 0x1F at 68, sealed with its checksum at 64.
Bytes footer(std::uint32_t type) {
    Bytes b(512);
    std::copy_n("conectix", 8, b.begin());
    putBig(b, 12, 0x00010000, 4);
    // A fixed disk (type 2) gets all ones at 16, the other types get 512, which the test reads
    // back as dataOffset.
    putBig(b, 16, type == 2 ? ~0ull : 512, 8);
    // 64 << 20 is 67,108,864 bytes, a whole number of 512-byte sectors.
    putBig(b, 48, 64ull << 20, 8);
    putBig(b, 60, type, 4);
    for (int i = 0; i < 16; ++i) {
        b[68 + std::size_t(i)] = std::uint8_t(0x10 + i);
    }
    seal(b, 64);
    return b;
}

TEST(VhdFooter, Cases) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change; // applied to a dynamic disk's footer
        bool valid;
        const char* reason;
    };
    // Each change that edits a field reseals, joined by the comma operator, so only the named
    // fault is left; the two checksum cases do not reseal, so the stored checksum no longer
    // matches.
    const std::vector<Case> cases = {
        {"as written", [](Bytes&) {}, true, ""},
        {"differencing", [](Bytes& b) { putBig(b, 60, 4, 4), seal(b, 64); }, true, ""},
        {"fixed", [](Bytes& b) { putBig(b, 60, 2, 4), seal(b, 64); }, true, ""},
        {"no cookie", [](Bytes& b) { b[0] = 'C', seal(b, 64); }, false, "no VHD footer"},
        {"a byte changed, checksum kept", [](Bytes& b) { b[100] ^= 1; }, false, "checksum"},
        {"checksum wrong", [](Bytes& b) { b[67] ^= 1; }, false, "checksum"},
        {"version 2", [](Bytes& b) { putBig(b, 12, 0x00020000, 4), seal(b, 64); }, false,
         "version"},
        {"disk type 5", [](Bytes& b) { putBig(b, 60, 5, 4), seal(b, 64); }, false, "disk type"},
        {"disk type 0", [](Bytes& b) { putBig(b, 60, 0, 4), seal(b, 64); }, false, "disk type"},
        {"size not whole sectors",
         [](Bytes& b) { putBig(b, 48, (64ull << 20) + 1, 8), seal(b, 64); }, false,
         "whole sectors"},
    };
    // Every case starts from a fresh dynamic footer (type 3), and a refused case only has to name
    // its reason somewhere in the message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = footer(3);
        c.change(b);
        std::string reason;
        const auto decoded = decodeVhdFooter(b.data(), reason);
        // ASSERT_EQ ends the whole test on a mismatch, so decoded is never dereferenced when
        // empty.
        ASSERT_EQ(decoded.has_value(), c.valid) << reason;
        if (!c.valid) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            continue;
        }
        EXPECT_EQ(decoded->currentSize, 64ull << 20);
        EXPECT_EQ(decoded->uniqueId[0], 0x10);
        EXPECT_EQ(decoded->uniqueId[15], 0x1F);
    }
    std::string reason;
    // These two footers are dereferenced directly, so both must decode; differencing is type 4,
    // and footer(3) keeps a data offset of 512.
    EXPECT_EQ(decodeVhdFooter(footer(4).data(), reason)->diskType, VhdDiskType::Differencing);
    EXPECT_EQ(decodeVhdFooter(footer(3).data(), reason)->dataOffset, 512u);
}

// Builds a valid 1024-byte dynamic header: table offset 1536 at 16, version at 24, 32 table
// entries at 28, 2 MiB blocks at 32, checksum at 36, parent id from 40 and a UTF-16 parent name
// from 64.
Bytes dynamicHeader() {
    Bytes b(1024);
    std::copy_n("cxsparse", 8, b.begin());
    putBig(b, 8, ~0ull, 8);
    putBig(b, 16, 1536, 8);
    putBig(b, 24, 0x00010000, 4);
    putBig(b, 28, 32, 4);
    putBig(b, 32, 2 << 20, 4);
    b[40] = 0xAB;
    // The name holds a character outside ASCII, so decoding must turn big-endian UTF-16 into
    // UTF-8, giving "p\xc3\xa4rent.vhd".
    const std::u16string name = u"p\u00e4rent.vhd";
    for (std::size_t i = 0; i < name.size(); ++i) {
        putBig(b, 64 + 2 * i, name[i], 2);
    }
    seal(b, 36);
    return b;
}

TEST(VhdDynamicHeader, Cases) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        bool valid;
        const char* reason;
        std::uint32_t blockSize;
        const char* parent;
    };
    // Accepted block sizes are powers of two from 512 bytes to 256 MiB; 256 bytes, 512 MiB, 3 MiB
    // and 0 are all refused with the same reason.
    const std::vector<Case> cases = {
        {"as written", [](Bytes&) {}, true, "", 2 << 20, "p\xc3\xa4rent.vhd"},
        {"smallest block", [](Bytes& b) { putBig(b, 32, 512, 4), seal(b, 36); }, true, "", 512,
         "p\xc3\xa4rent.vhd"},
        {"largest block", [](Bytes& b) { putBig(b, 32, 256 << 20, 4), seal(b, 36); }, true, "",
         256 << 20, "p\xc3\xa4rent.vhd"},
        {"no parent name",
         [](Bytes& b) {
             // Zeroing bytes 64 to 575 empties the whole 512-byte name field, which must decode to
             // an empty name.
             std::fill(b.begin() + 64, b.begin() + 576, 0);
             seal(b, 36);
         },
         true, "", 2 << 20, ""},
        {"a name of all 256 units, no end",
         [](Bytes& b) {
             // 256 units of 'x' fill the field with no terminating zero, so the decoder must stop
             // at the field's end.
             for (std::size_t i = 0; i < 256; ++i) {
                 putBig(b, 64 + 2 * i, 'x', 2);
             }
             seal(b, 36);
         },
         true, "", 2 << 20, nullptr},
        {"no cookie", [](Bytes& b) { b[1] = 'X', seal(b, 36); }, false, "no VHD dynamic header", 0,
         ""},
        {"checksum wrong", [](Bytes& b) { b[40] ^= 1; }, false, "checksum", 0, ""},
        {"version 2", [](Bytes& b) { putBig(b, 24, 0x00020000, 4), seal(b, 36); }, false, "version",
         0, ""},
        {"block of 3 MiB", [](Bytes& b) { putBig(b, 32, 3 << 20, 4), seal(b, 36); }, false,
         "power of two", 0, ""},
        {"block of 256 bytes", [](Bytes& b) { putBig(b, 32, 256, 4), seal(b, 36); }, false,
         "power of two", 0, ""},
        {"block of 512 MiB", [](Bytes& b) { putBig(b, 32, 512u << 20, 4), seal(b, 36); }, false,
         "power of two", 0, ""},
        {"block of 0", [](Bytes& b) { putBig(b, 32, 0, 4), seal(b, 36); }, false, "power of two", 0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = dynamicHeader();
        c.change(b);
        std::string reason;
        const auto decoded = decodeVhdDynamicHeader(b.data(), reason);
        ASSERT_EQ(decoded.has_value(), c.valid) << reason;
        if (!c.valid) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            continue;
        }
        EXPECT_EQ(decoded->blockSize, c.blockSize);
        EXPECT_EQ(decoded->tableOffset, 1536u);
        EXPECT_EQ(decoded->maxTableEntries, 32u);
        EXPECT_EQ(decoded->parentId[0], 0xAB);
        // A null parent stands for the 256-character name, which the case table does not write as
        // a literal.
        EXPECT_EQ(decoded->parentName, c.parent ? std::string(c.parent) : std::string(256, 'x'));
    }
}

// Builds a 512-byte boot sector with "NTFS" and four spaces from offset 3, 512 bytes per sector at
// 11, 32767 total sectors at 40 and the 0x55 0xAA signature at 510.
Bytes bootSector() {
    Bytes b(512);
    std::copy_n("\xEB\x52\x90NTFS    ", 11, b.begin());
    putLittle(b, 11, 512, 2);
    b[13] = 8;
    putLittle(b, 40, 32767, 8);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(NtfsBootSector, Cases) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        std::uint64_t volumeBytes; // 0: refused
        const char* reason;
    };
    // volumeBytes is the sector count times the sector size: 32767 × 512 = 16,776,704 as written.
    // ~0ull >> 4 is 2^60 − 1 sectors, and at 512 bytes each the product needs more than 64 bits,
    // so it must be refused rather than wrap.
    const std::vector<Case> cases = {
        {"as mkntfs writes it", [](Bytes&) {}, 32767ull * 512, ""},
        {"4096-byte sectors", [](Bytes& b) { putLittle(b, 11, 4096, 2); }, 32767ull * 4096, ""},
        {"256-byte sectors", [](Bytes& b) { putLittle(b, 11, 256, 2); }, 32767ull * 256, ""},
        {"not NTFS", [](Bytes& b) { b[3] = 'F'; }, 0, "no NTFS boot sector"},
        {"sector size 0", [](Bytes& b) { putLittle(b, 11, 0, 2); }, 0, "sector size"},
        {"sector size 1000", [](Bytes& b) { putLittle(b, 11, 1000, 2); }, 0, "sector size"},
        {"sector size 8192", [](Bytes& b) { putLittle(b, 11, 8192, 2); }, 0, "sector size"},
        {"no sectors", [](Bytes& b) { putLittle(b, 40, 0, 8); }, 0, "volume size"},
        {"past 2^64 bytes", [](Bytes& b) { putLittle(b, 40, ~0ull >> 4, 8); }, 0, "volume size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = bootSector();
        c.change(b);
        std::string reason;
        const auto decoded = decodeNtfsBootSector(b.data(), reason);
        // A volumeBytes of 0 marks a case that must be refused.
        ASSERT_EQ(decoded.has_value(), c.volumeBytes != 0) << reason;
        if (decoded) {
            EXPECT_EQ(decoded->volumeBytes(), c.volumeBytes);
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

// Each case writes only the magic, the version and the cluster bits into a zeroed prefix; cluster
// sizes of 2^9 to 2^21 bytes are accepted, and 2^8, 2^22 and 2^40 are refused.
TEST(QcowHeader, Cases) {
    struct Case {
        const char* name;
        std::uint32_t version;
        std::uint32_t bits;
        std::uint32_t clusterSize; // 0: refused
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"version 3, 64 KiB", 3, 16, 65536, ""},
        {"version 2, 512 bytes", 2, 9, 512, ""},
        {"version 2, 2 MiB", 2, 21, 2 << 20, ""},
        {"version 1, 4 KiB", 1, 12, 4096, ""},
        {"version 4", 4, 16, 0, "unknown QCOW version"},
        {"version 0", 0, 16, 0, "unknown QCOW version"},
        {"256-byte clusters", 3, 8, 0, "cluster size"},
        {"4 MiB clusters", 3, 22, 0, "cluster size"},
        {"2^40-byte clusters", 3, 40, 0, "cluster size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b(qcowHeaderPrefixSize);
        std::copy_n("QFI\xfb", 4, b.begin());
        putBig(b, 4, c.version, 4);
        // Version 1 keeps its cluster bits in the byte at 32, later versions in the four bytes at
        // 20; 99 goes into the other place, so reading the wrong one gives a wrong size or a
        // refusal.
        if (c.version == 1) {
            b[32] = std::uint8_t(c.bits);
            putBig(b, 20, 99, 4); // the modification time there, not the size
        } else {
            putBig(b, 20, c.bits, 4);
            b[32] = 99;
        }
        std::string reason;
        const auto size = decodeQcowClusterSize(b.data(), reason);
        ASSERT_EQ(size.has_value(), c.clusterSize != 0) << reason;
        if (size) {
            EXPECT_EQ(*size, c.clusterSize);
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
    // An all-zero buffer lacks the magic and must give exactly this reason.
    Bytes notQcow(qcowHeaderPrefixSize);
    std::string reason;
    EXPECT_FALSE(decodeQcowClusterSize(notQcow.data(), reason));
    EXPECT_EQ(reason, "no QCOW header");
}

// 0xCBF43926 is the well-known check value of the standard CRC-32 over "123456789", which pins
// gptCrc32 to that CRC.
TEST(GptCrc32, TheStandardCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(gptCrc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              0xCBF43926u);
}

// A GPT of 4 entries of 128 bytes: the first used, the others empty.
struct Gpt {
    // The header buffer is a whole 4096-byte sector, so header sizes up to 4096 can be checksummed
    // without reading past it.
    Bytes header = Bytes(4096);
    Bytes entries = Bytes(4 * 128);
    // Fills in the signature at 0, revision at 8, header size 92 at 12, my LBA 1 at 24, alternate
    // LBA 81919 at 32, entries LBA 2 at 72, 4 entries at 80 and an entry size of 128 at 84.
    Gpt() {
        std::copy_n("EFI PART", 8, header.begin());
        putLittle(header, 8, 0x00010000, 4);
        putLittle(header, 12, 92, 4);
        putLittle(header, 24, 1, 8);
        putLittle(header, 32, 81919, 8);
        putLittle(header, 72, 2, 8);
        putLittle(header, 80, 4, 4);
        putLittle(header, 84, 128, 4);
        // Microsoft basic data, sectors 2048 to 34815.
        const std::uint8_t type[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                       0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
        std::copy_n(type, 16, entries.begin());
        // Within each 128-byte entry the first LBA is at 32 and the last LBA at 40.
        putLittle(entries, 32, 2048, 8);
        putLittle(entries, 40, 34815, 8);
        seal();
    }
    // The entry array's CRC lives in the header at 88, so it must be stored before the header's
    // own CRC is computed; calling sealHeader alone after changing entries leaves a stale array
    // CRC.
    void seal() {
        putLittle(header, 88, gptCrc32(entries.data(), entries.size()), 4);
        sealHeader();
    }
    void sealHeader() {
        // The header CRC at 16 is computed with that field zero.
        putLittle(header, 16, 0, 4);
        // Only the low two bytes of the size field at 12 are read, enough for these cases, and the
        // size is clamped to the buffer so a large value cannot read past it.
        const auto size = std::size_t(header[12] | header[13] << 8);
        putLittle(header, 16, gptCrc32(header.data(), std::min(size, header.size())), 4);
    }
};

// Cases that change only header fields call sealHeader, leaving the array CRC as built.
TEST(GptHeader, Cases) {
    struct Case {
        const char* name;
        std::function<void(Gpt&)> change;
        std::size_t sectorSize;
        const char* reason; // empty: decoded
    };
    // A header must be at least 92 bytes and fit in its sector; entry sizes of 128 and 256 pass
    // while 0, 100 and 384 fail. The array limit is 1 MiB: 8193 × 128 = 1,048,704 bytes is just
    // over 1,048,576, and 2^32 − 1 entries gives a product beyond 32 bits.
    const std::vector<Case> cases = {
        {"as fdisk writes it", [](Gpt&) {}, 512, ""},
        {"in a 4096-byte sector", [](Gpt&) {}, 4096, ""},
        {"a header of a whole 4096-byte sector",
         [](Gpt& g) { putLittle(g.header, 12, 4096, 4), g.sealHeader(); }, 4096, ""},
        {"entries of 256 bytes", [](Gpt& g) { putLittle(g.header, 84, 256, 4), g.sealHeader(); },
         512, ""},
        {"no signature", [](Gpt& g) { g.header[0] = 'e', g.sealHeader(); }, 512, "no GPT header"},
        {"a header of 91 bytes", [](Gpt& g) { putLittle(g.header, 12, 91, 4), g.sealHeader(); },
         512, "header size"},
        {"a header larger than its sector",
         [](Gpt& g) { putLittle(g.header, 12, 513, 4), g.sealHeader(); }, 512, "header size"},
        {"a byte changed, CRC kept", [](Gpt& g) { g.header[40] ^= 1; }, 512, "CRC is wrong"},
        {"entries of 0 bytes", [](Gpt& g) { putLittle(g.header, 84, 0, 4), g.sealHeader(); }, 512,
         "entry size"},
        {"entries of 384 bytes", [](Gpt& g) { putLittle(g.header, 84, 384, 4), g.sealHeader(); },
         512, "entry size"},
        {"entries of 100 bytes", [](Gpt& g) { putLittle(g.header, 84, 100, 4), g.sealHeader(); },
         512, "entry size"},
        {"an entry array past 1 MiB",
         [](Gpt& g) { putLittle(g.header, 80, 8193, 4), g.sealHeader(); }, 512, "1 MiB"},
        {"2^32 - 1 entries", [](Gpt& g) { putLittle(g.header, 80, ~0u, 4), g.sealHeader(); }, 512,
         "1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gpt g;
        c.change(g);
        std::string reason;
        const auto header = decodeGptHeader(g.header.data(), c.sectorSize, reason);
        // An empty reason marks a case that must decode.
        ASSERT_EQ(header.has_value(), *c.reason == 0) << reason;
        if (!header) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            continue;
        }
        EXPECT_EQ(header->myLba, 1u);
        EXPECT_EQ(header->alternateLba, 81919u);
        EXPECT_EQ(header->entriesLba, 2u);
        EXPECT_EQ(header->entryCount, 4u);
    }
}

TEST(GptEntries, Cases) {
    struct Case {
        const char* name;
        std::function<void(Gpt&)> change;
        std::vector<std::string> entries; // "number first-last type"; empty and a reason: refused
        const char* reason;
    };
    const std::string basicData = "1 2048-34815 ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";
    // Entries are numbered from 1, entries with an all-zero type are left out, and the type is
    // printed as a lowercase GUID string.
    const std::vector<Case> cases = {
        {"one used entry", [](Gpt&) {}, {basicData}, ""},
        {"a used fourth entry",
         [](Gpt& g) {
             // The fourth entry starts at 3 × 128 = 384; its type bytes are all 0x11 and it covers
             // the single sector 40000.
             std::fill_n(g.entries.begin() + 384, 16, 0x11);
             putLittle(g.entries, 384 + 32, 40000, 8);
             putLittle(g.entries, 384 + 40, 40000, 8);
             g.seal();
         },
         {basicData, "4 40000-40000 11111111-1111-1111-1111-111111111111"},
         ""},
        {"an entry that ends before it starts is left out",
         [](Gpt& g) {
             // A last LBA of 2047 before the first of 2048 drops the only used entry, giving an
             // empty list rather than a refusal.
             putLittle(g.entries, 40, 2047, 8);
             g.seal();
         },
         {},
         ""},
        {"a byte changed, CRC kept",
         [](Gpt& g) { g.entries[300] = 1; },
         {},
         "entry array's CRC is wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gpt g;
        c.change(g);
        std::string reason;
        // decodeGptEntries is given the decoded header, so this decode must succeed in every case;
        // a 512-byte sector holds the 92-byte header.
        const auto header = decodeGptHeader(g.header.data(), 512, reason);
        ASSERT_TRUE(header) << reason;
        const auto entries = decodeGptEntries(g.entries.data(), *header, reason);
        ASSERT_EQ(entries.has_value(), *c.reason == 0) << reason;
        if (!entries) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
            continue;
        }
        std::vector<std::string> got;
        // Each entry is flattened to "number first-last type" so a whole list compares in one
        // check.
        for (const auto& e : *entries) {
            got.push_back(std::to_string(e.number) + " " + std::to_string(e.firstLba) + "-" +
                          std::to_string(e.lastLba) + " " + e.type);
        }
        EXPECT_EQ(got, c.entries);
    }
}

TEST(LibyalErrors, TheInnermostLineSaysWhy) {
    // innermostCause keeps the first line of the chain, drops a lowercase "lib…_name: " prefix and
    // the final period, and leaves a capitalised prefix or a leading colon alone; an empty chain
    // or an empty first line gives "unknown error".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"libqcow_file_header_read_data: unsupported incompatible features flags: 0x00000008.\n"
         "libqcow_internal_file_open_read: unable to read file header.\n"
         "libqcow_file_open: unable to open file: over.qcow2.",
         "unsupported incompatible features flags: 0x00000008"},
        {"libewf_glob: unsupported extension: .img.", "unsupported extension: .img"},
        {"no function name here.\nlibx_outer: unable to open.", "no function name here"},
        {"Libx_Upper: kept as it is.", "Libx_Upper: kept as it is"},
        {": a colon first", ": a colon first"},
        {"", "unknown error"},
        {"\nlibx_outer: only an outer line", "unknown error"},
    };
    for (const auto& [chain, cause] : cases) {
        EXPECT_EQ(innermostCause(chain), cause) << chain;
    }
}

} // namespace
} // namespace tarnwick::sources
