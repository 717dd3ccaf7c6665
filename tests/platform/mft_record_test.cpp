// SPDX-License-Identifier: GPL-3.0-or-later
// One $MFT record decoded from crafted bytes: each case changes a sound
// record and says what must come out, a decode or the check that refuses it.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ntfs/record.h"

namespace tarnwick::ntfs::record {
namespace {

using Raw = std::vector<unsigned char>;

// Writes the low `count` bytes of value in little-endian order, so put(b, 4, 48, 2) stores 0x30
// then 0x00; at + count must lie inside b, since indexing is not checked.
void put(Raw& b, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        b[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
    }
}

// Each UTF-16 unit takes two little-endian bytes, so a name of n units fills 2n bytes from `at`.
void putName(Raw& b, std::size_t at, std::u16string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        put(b, at + 2 * i, name[i], 2);
    }
}

// A record as the volume writes it: 1024 bytes, attributes from 56, each
// laid down in turn by the builder, then the end marker and the fixups.
struct RecordBuilder {
    // Starts as 1024 zero bytes, two 512-byte sectors, which is what the update sequence count of
    // 3 in the constructor covers.
    Raw bytes = Raw(1024, 0);
    // Next free offset for an attribute; it starts at 56 to match the first-attribute offset the
    // constructor writes at 20, and each attribute call moves it on by that attribute's length.
    std::size_t at = 56;

    // Lays down the header: update sequence array at 48 with 3 slots (the number itself plus one
    // per sector), sequence 7, first attribute at 56, the in-use flag and an allocated size of
    // 1024. The bytes-in-use field at 24 is left for seal.
    RecordBuilder() {
        std::copy_n("FILE", 4, bytes.begin());
        put(bytes, 4, 48, 2); // update sequence array
        put(bytes, 6, 3, 2);
        put(bytes, 16, 7, 2); // sequence
        put(bytes, 20, 56, 2);
        put(bytes, 22, flagInUse, 2);
        put(bytes, 28, 1024, 4);
    }
    // A resident attribute; returns where it starts.
    std::size_t resident(std::uint32_t type, std::u16string_view name, const Raw& value) {
        // Returned so a case can later corrupt this attribute's fields in place.
        const std::size_t start = at;
        // The name follows the 24-byte resident header and the value starts at the next multiple
        // of 8: a name "ab" ends at 28, so its value starts at 32.
        const std::size_t nameAt = 24, valueAt = (nameAt + 2 * name.size() + 7) / 8 * 8;
        // Attribute length is also rounded up to 8: a 5-byte value at 24 gives 29, so the length
        // is 32.
        const std::size_t length = (valueAt + value.size() + 7) / 8 * 8;
        put(bytes, at, type, 4);
        put(bytes, at + 4, length, 4);
        bytes[at + 9] = std::uint8_t(name.size());
        put(bytes, at + 10, nameAt, 2);
        put(bytes, at + 16, value.size(), 4);
        put(bytes, at + 20, valueAt, 2);
        putName(bytes, at + nameAt, name);
        std::copy(value.begin(), value.end(), bytes.begin() + std::ptrdiff_t(at + valueAt));
        // The next attribute begins right after this one; nothing checks that it still fits in the
        // 1024 bytes.
        at += length;
        return start;
    }
    std::size_t nonResident(std::uint32_t type, std::u16string_view name, std::int64_t lowestVcn,
                            std::uint64_t size, const Raw& runs) {
        const std::size_t start = at;
        // A non-resident header holds its sizes up to offset 64, so the name starts there and the
        // mapping pairs at the next multiple of 8.
        const std::size_t nameAt = 64, runsAt = (nameAt + 2 * name.size() + 7) / 8 * 8;
        const std::size_t length = (runsAt + runs.size() + 7) / 8 * 8;
        put(bytes, at, type, 4);
        put(bytes, at + 4, length, 4);
        bytes[at + 8] = 1;
        bytes[at + 9] = std::uint8_t(name.size());
        put(bytes, at + 10, nameAt, 2);
        put(bytes, at + 16, std::uint64_t(lowestVcn), 8);
        put(bytes, at + 32, runsAt, 2);
        // Allocated size is the data size rounded up to 4096: 70000 gives 18 × 4096 = 73728.
        put(bytes, at + 40, (size + 4095) / 4096 * 4096, 8);
        // Data size at 48 and initialized size at 56 are both set to size.
        put(bytes, at + 48, size, 8);
        put(bytes, at + 56, size, 8);
        putName(bytes, at + nameAt, name);
        std::copy(runs.begin(), runs.end(), bytes.begin() + std::ptrdiff_t(at + runsAt));
        at += length;
        return start;
    }
    // The end marker, the size in use, and each sector's last two bytes
    // moved into the update sequence array.
    Raw seal(std::uint16_t usn = 0x0101) {
        // The end marker is 4 bytes, but bytes in use counts 8 past it.
        put(bytes, at, typeEnd, 4);
        put(bytes, 24, at + 8, 4);
        put(bytes, 48, usn, 2);
        // For sectors 1 and 2 the original last two bytes (510–511, 1022–1023) are saved into
        // slots 50–51 and 52–53 before the number overwrites them. Reversing the two steps would
        // save the number itself and lose the record's own bytes.
        for (std::size_t i = 1; i <= 2; ++i) {
            bytes[48 + 2 * i] = bytes[i * 512 - 2];
            bytes[49 + 2 * i] = bytes[i * 512 - 1];
            put(bytes, i * 512 - 2, usn, 2);
        }
        // Returns a copy; seal is meant to run once, because a second call would save the sequence
        // number as the sector tails.
        return bytes;
    }
};

// 72 bytes: four times at 0, 8, 16 and 24, set to created + 0..3, so the fourth (accessed) comes
// out as created + 3. The attribute flags sit at 32.
Raw standardInformation(std::uint64_t created, std::uint32_t attributes) {
    Raw v(72, 0);
    put(v, 0, created, 8);
    put(v, 8, created + 1, 8);
    put(v, 16, created + 2, 8);
    put(v, 24, created + 3, 8);
    put(v, 32, attributes, 4);
    return v;
}

// Parent reference at 0, name length in units at 64, namespace byte at 65, name from 66; "abc"
// gives a 72-byte value.
Raw fileName(std::uint64_t parent, std::u16string_view name, std::uint8_t type = 1) {
    Raw v(66 + 2 * name.size(), 0);
    put(v, 0, parent, 8);
    v[64] = std::uint8_t(name.size());
    v[65] = type;
    putName(v, 66, name);
    return v;
}

// Entry length is rounded up to 8: an empty name at 26 gives 32 bytes, and "s1" at 27 ends at 31,
// so that entry is 32 bytes too.
Raw listEntry(std::uint32_t type, std::u16string_view name, std::uint64_t reference,
              std::size_t nameOffset = 26) {
    Raw e((nameOffset + 2 * name.size() + 7) / 8 * 8, 0);
    put(e, 0, type, 4);
    put(e, 4, e.size(), 2);
    e[6] = std::uint8_t(name.size());
    e[7] = std::uint8_t(nameOffset);
    put(e, 16, reference, 8);
    putName(e, nameOffset, name);
    return e;
}

// Concatenates in order, so list entries lie back to back as a list attribute holds them.
Raw join(std::initializer_list<Raw> parts) {
    Raw out;
    for (const Raw& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A file in folder 5 with a main stream and one named stream.
RecordBuilder soundFile(std::size_t* dataAt = nullptr) {
    RecordBuilder r;
    r.resident(typeStandardInformation, u"", standardInformation(1000, 0x20));
    r.resident(typeFileName, u"", fileName(5 | 5ull << 48, u"a.txt"));
    const std::size_t data = r.resident(typeData, u"", Raw(5, 'x'));
    r.resident(typeData, u"Zone", Raw(26, 'z'));
    if (dataAt) {
        *dataAt = data;
    }
    return r;
}

// Only pieces with lowest VCN 0 are listed, so a stream split over several attributes shows once.
// Names are narrowed unit by unit, which only suits ASCII; "n" marks a non-resident stream.
std::string streamsOf(const Decoded& d) {
    std::string out;
    for (const Attribute& a : d.attributes) {
        if (a.type == typeData && a.lowestVcn() == 0) {
            const std::u16string name = a.name().text();
            out += "[" + std::string(name.begin(), name.end()) + "]" +
                   std::to_string(a.dataSize()) + (a.nonResident ? "n" : "") + " ";
        }
    }
    return out;
}

// expected is the rejection decode must return; check runs only when that is Rejection::None.
struct Case {
    const char* what;
    std::function<Raw()> bytes;
    Rejection expected;
    std::function<void(const Decoded&)> check = nullptr;
};

TEST(MftRecord, EachCraftedRecordDecodesOrIsRefusedByItsCheck) {
    const std::vector<Case> cases = {
        {"a sound file", [] { return soundFile().seal(); }, Rejection::None,
         [](const Decoded& d) {
             EXPECT_EQ(d.header.sequence, 7);
             EXPECT_TRUE(d.header.inUse());
             EXPECT_FALSE(d.header.isDirectory());
             EXPECT_EQ(d.header.base, 0u);
             ASSERT_TRUE(d.hasStandard);
             EXPECT_EQ(d.standard.created, 1000u);
             EXPECT_EQ(d.standard.accessed, 1003u);
             EXPECT_EQ(d.standard.attributes, 0x20u);
             ASSERT_EQ(d.names.size(), 1u);
             EXPECT_EQ(d.names[0].name.text(), u"a.txt");
             EXPECT_EQ(d.names[0].parent, 5 | 5ull << 48);
             EXPECT_EQ(streamsOf(d), "[]5 [Zone]26 ");
             EXPECT_FALSE(d.hasList);
         }},
        {"a sector whose tail is not the update sequence number (a torn write)",
         [] {
             Raw b = soundFile().seal();
             // Byte 1022 is the second sector's tail, which must equal the update sequence number
             // after seal.
             b[1022] ^= 1;
             return b;
         },
         Rejection::Torn},
        {"an update sequence array naming too few sectors",
         [] {
             Raw b = soundFile().seal();
             // A count of 2 covers one sector of a two-sector record.
             put(b, 6, 2, 2);
             return b;
         },
         Rejection::Torn},
        {"an update sequence array reaching past the first sector",
         [] {
             Raw b = soundFile().seal();
             // With 3 slots the array now spans 506–511, so its last slot lies on the first
             // sector's own tail at 510.
             put(b, 4, 506, 2);
             return b;
         },
         Rejection::Torn},
        {"no FILE signature",
         [] {
             Raw b = soundFile().seal();
             b[0] = 'B';
             return b;
         },
         Rejection::BadHeader},
        {"a size field other than the record's",
         [] {
             Raw b = soundFile().seal();
             // The buffer is 1024 bytes, but the field claims 4096.
             put(b, 28, 4096, 4);
             return b;
         },
         Rejection::BadHeader},
        {"attributes said to start past the record",
         [] {
             Raw b = soundFile().seal();
             // An offset equal to the record size leaves no room for any attribute.
             put(b, 20, 1024, 2);
             return b;
         },
         Rejection::BadHeader},
        {"an attribute longer than the bytes in use",
         [] {
             std::size_t data = 0;
             RecordBuilder r = soundFile(&data);
             // The main stream starts at 256 here (56 + 96 + 104), so a length of 1000 runs far
             // past the bytes in use.
             put(r.bytes, data + 4, 1000, 4);
             return r.seal();
         },
         Rejection::Overrun},
        {"an attribute of zero length (the walk would never move on)",
         [] {
             std::size_t data = 0;
             RecordBuilder r = soundFile(&data);
             put(r.bytes, data + 4, 0, 4);
             return r.seal();
         },
         Rejection::Overrun},
        {"a misaligned attribute length",
         [] {
             std::size_t data = 0;
             RecordBuilder r = soundFile(&data);
             put(r.bytes, data + 4, 36, 4);
             return r.seal();
         },
         Rejection::Overrun},
        {"no end marker before the bytes in use end",
         [] {
             Raw b = soundFile().seal();
             // Bytes in use are read back from offsets 24–25 and cut by 8, which leaves the end
             // marker outside them.
             put(b, 24, std::size_t(b[24] | b[25] << 8) - 8, 4);
             return b;
         },
         Rejection::Overrun},
        {"a resident value reaching past its attribute",
         [] {
             std::size_t data = 0;
             RecordBuilder r = soundFile(&data);
             // The attribute is only 32 bytes long, so a value of 200 from offset 24 overruns it.
             put(r.bytes, data + 16, 200, 4);
             return r.seal();
         },
         Rejection::Overrun},
        {"an attribute name reaching past its attribute",
         [] {
             std::size_t data = 0;
             RecordBuilder r = soundFile(&data);
             // 40 units are 80 bytes from offset 24, past the 32-byte attribute.
             r.bytes[data + 9] = 40;
             return r.seal();
         },
         Rejection::Overrun},
        {"a file name longer than its value",
         [] {
             RecordBuilder r;
             r.resident(typeStandardInformation, u"", standardInformation(1, 0));
             const std::size_t fn = r.resident(typeFileName, u"", fileName(5, u"abc"));
             // fn + 24 is the value's start and + 64 its name-length byte; 9 units need 66 + 18 =
             // 84 bytes of a 72-byte value.
             r.bytes[fn + 24 + 64] = 9;
             return r.seal();
         },
         Rejection::Overrun},
        {"a non-resident header too short to hold its sizes",
         [] {
             RecordBuilder r;
             const std::size_t at = r.resident(typeData, u"", Raw(8, 0));
             // Flags a 32-byte resident attribute as non-resident, whose header needs 64 bytes.
             r.bytes[at + 8] = 1;
             return r.seal();
         },
         Rejection::Overrun},
        {"a name at an odd offset is read unit by unit",
         [] {
             RecordBuilder r;
             r.resident(typeStandardInformation, u"", standardInformation(1, 0));
             const std::size_t at = r.resident(typeData, u"ab", Raw(3, 0));
             // Moved one byte on; the value, further on, is untouched.
             r.bytes.insert(r.bytes.begin() + std::ptrdiff_t(at + 24), 0);
             r.bytes.erase(r.bytes.begin() + std::ptrdiff_t(at + 29));
             put(r.bytes, at + 10, 25, 2);
             return r.seal();
         },
         Rejection::None, [](const Decoded& d) { EXPECT_EQ(streamsOf(d), "[ab]3 "); }},
        {"an empty resident value and a zero-length name are kept",
         [] {
             RecordBuilder r;
             r.resident(typeStandardInformation, u"", standardInformation(1, 0));
             // A value of length 0 gives a 24-byte attribute, header only.
             r.resident(typeData, u"", Raw());
             return r.seal();
         },
         Rejection::None, [](const Decoded& d) { EXPECT_EQ(streamsOf(d), "[]0 "); }},
        {"a value too short for standard information or a file name is no such value",
         [] {
             RecordBuilder r;
             // 20 and 40 bytes are shorter than the 72- and 66-byte values the helpers above build
             // for these types.
             r.resident(typeStandardInformation, u"", Raw(20, 0));
             r.resident(typeFileName, u"", Raw(40, 0));
             return r.seal();
         },
         Rejection::None,
         [](const Decoded& d) {
             EXPECT_FALSE(d.hasStandard);
             EXPECT_TRUE(d.names.empty());
             EXPECT_EQ(d.attributes.size(), 2u);
         }},
        {"a non-resident stream: its runs, and a later piece of it",
         [] {
             RecordBuilder r;
             r.resident(typeStandardInformation, u"", standardInformation(1, 0));
             // Run header 0x11 means one length byte and one offset byte: 16 clusters at 0x20,
             // then 0 ends the list. The later piece adds 2 clusters from VCN 16, so 16 + 2 = 18
             // units match the 73728 allocated.
             r.nonResident(typeData, u"big", 0, 70000, Raw{0x11, 0x10, 0x20, 0});
             r.nonResident(typeData, u"big", 16, 0, Raw{0x11, 0x02, 0x40, 0});
             return r.seal();
         },
         Rejection::None,
         [](const Decoded& d) {
             EXPECT_EQ(streamsOf(d), "[big]70000n ");
             // The standard information and both pieces of "big"; streamsOf shows only the piece
             // at VCN 0.
             ASSERT_EQ(d.attributes.size(), 3u);
             const Attribute& a = d.attributes[1];
             EXPECT_EQ(a.allocatedSize(), 73728u);
             ASSERT_GE(a.runs().size(), 4u);
             EXPECT_EQ(a.runs()[0], 0x11);
             EXPECT_EQ(a.runs()[2], 0x20);
             EXPECT_EQ(d.attributes[2].lowestVcn(), 16);
         }},
        {"mapping pairs said to lie outside their attribute are no runs",
         [] {
             RecordBuilder r;
             const std::size_t at = r.nonResident(typeData, u"", 0, 10, Raw{0x11, 1, 1, 0});
             // The attribute is 72 bytes long, so mapping pairs at 900 lie outside it; the record
             // is still accepted, with no runs.
             put(r.bytes, at + 32, 900, 2);
             return r.seal();
         },
         Rejection::None, [](const Decoded& d) { EXPECT_TRUE(d.attributes.at(0).runs().empty()); }},
        {"an extension record names its base",
         [] {
             RecordBuilder r;
             // Offset 32 holds the base reference: record 40, sequence 3.
             put(r.bytes, 32, 40 | 3ull << 48, 8);
             r.resident(typeData, u"more", Raw(4, 0));
             return r.seal();
         },
         Rejection::None,
         [](const Decoded& d) {
             EXPECT_EQ(d.header.base, 40 | 3ull << 48);
             EXPECT_FALSE(d.hasStandard);
         }},
        {"attribute-list entries, an odd name offset among them",
         [] {
             RecordBuilder r;
             r.resident(typeStandardInformation, u"", standardInformation(1, 0));
             r.resident(typeAttributeList, u"",
                        join({listEntry(typeStandardInformation, u"", 40),
                              listEntry(typeData, u"s1", 41 | 1ull << 48, 27)}));
             return r.seal();
         },
         Rejection::None,
         [](const Decoded& d) {
             EXPECT_TRUE(d.hasList);
             EXPECT_FALSE(d.listDamaged);
             ASSERT_EQ(d.list.size(), 2u);
             EXPECT_EQ(d.list[0].type, typeStandardInformation);
             EXPECT_EQ(d.list[1].reference, 41 | 1ull << 48);
             EXPECT_EQ(d.list[1].name.text(), u"s1");
         }},
        {"an attribute-list entry overrunning the list keeps those before it",
         [] {
             RecordBuilder r;
             r.resident(typeStandardInformation, u"", standardInformation(1, 0));
             Raw list = join({listEntry(typeData, u"", 40), listEntry(typeData, u"x", 41)});
             // The first entry is 32 bytes, so 36 is the second entry's length field; 200 overruns
             // the 64-byte list.
             put(list, 32 + 4, 200, 2);
             r.resident(typeAttributeList, u"", list);
             return r.seal();
         },
         Rejection::None,
         [](const Decoded& d) {
             EXPECT_TRUE(d.hasList);
             EXPECT_TRUE(d.listDamaged);
             EXPECT_EQ(d.list.size(), 1u);
         }},
        {"an attribute-list entry of zero length",
         [] {
             RecordBuilder r;
             Raw list = listEntry(typeData, u"", 40);
             // With a length of 0 the entry walk could not advance, so nothing is kept and the
             // list is marked damaged.
             put(list, 4, 0, 2);
             r.resident(typeAttributeList, u"", list);
             return r.seal();
         },
         Rejection::None,
         [](const Decoded& d) {
             EXPECT_TRUE(d.listDamaged);
             EXPECT_TRUE(d.list.empty());
         }},
    };
    // One Decoded is reused across all cases, so anything a decode fails to reset from the case
    // before would show in a later check.
    Decoded reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raw bytes = c.bytes();
        EXPECT_EQ(decode(bytes, reused), c.expected);
        if (c.expected == Rejection::None && c.check) {
            c.check(reused);
        }
    }
}

TEST(MftRecord, RefusalsNameTheirCheckAndShortInputIsRefused) {
    EXPECT_STREQ(describe(Rejection::Torn),
                 "its record is torn (the update sequence does not match)");
    EXPECT_STREQ(describe(Rejection::Overrun), "its attributes run past the end of the record");
    Decoded d;
    // Up to 47 bytes or a FILE header whose other fields stay zero; every one must be refused as
    // BadHeader.
    for (const std::size_t size :
         {std::size_t(0), std::size_t(40), std::size_t(47), std::size_t(600)}) {
        Raw b(size, 0);
        if (size >= 4) {
            std::copy_n("FILE", 4, b.begin());
        }
        EXPECT_EQ(decode(b, d), Rejection::BadHeader) << size;
    }
    // A sound header over a record whose size is no multiple of a sector.
    Raw odd = soundFile().seal();
    // The header stays self-consistent, but 1000 is not a multiple of 512, so the second sector's
    // tail is not where the array expects it.
    odd.resize(1000);
    put(odd, 28, 1000, 4);
    EXPECT_EQ(decode(odd, d), Rejection::Torn);
}

} // namespace
} // namespace tarnwick::ntfs::record
