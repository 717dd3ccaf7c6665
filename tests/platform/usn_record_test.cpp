// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "journal_fixture.h"
#include "ntfs/usn_record.h"

namespace tarnwick::ntfs {
namespace {

using fixtures::usnRecord;
using platform::JournalDamage;
using platform::JournalRecord;

// Views the string's bytes as unsigned without copying. The span is valid only while the string
// lives, so a temporary string must outlast the call it is passed to.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes value little-endian over s[at] through s[at+bytes−1]. It does no bounds check, so
// at+bytes must not exceed s.size(). For example, put(s, 0, 72, 4) writes 48 00 00 00.
void put(std::string& s, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        s[at + std::size_t(i)] = char((value >> (8 * i)) & 0xFF);
    }
}

TEST(UsnRecord, DecodesBothVersions) {
    for (const int version : {2, 3}) {
        const std::string bytes =
            usnRecord(version, 4096, 0x0005000000000041ull, 0x0005000000000005ull,
                      132000000000000001ull, 0x80000102u, u"a\xD800.txt");
        JournalRecord r;
        std::uint32_t length = 0;
        // A null return means the record decoded, and length receives its full length. A non-null
        // return is the reason it was refused.
        ASSERT_EQ(decodeUsnRecord(bytesOf(bytes), r, length), nullptr) << version;
        EXPECT_EQ(length, bytes.size());
        EXPECT_EQ(r.version, version);
        EXPECT_EQ(r.usn, 4096u);
        EXPECT_EQ(r.reference, 0x0005000000000041ull);
        EXPECT_EQ(r.parent, 0x0005000000000005ull);
        EXPECT_EQ(r.time, 132000000000000001ull);
        EXPECT_EQ(r.reasons, 0x80000102u);
        EXPECT_EQ(r.name, u"a\xD800.txt"); // an unpaired surrogate kept as it is
    }
}

TEST(UsnRecord, RefusesBadFields) {
    const std::string v2 = usnRecord(2, 8, 1, 5, 1, 1, u"name"); // 68 -> 72 bytes
    const std::string v3 = usnRecord(3, 8, 1, 5, 1, 1, u"name");
    struct Case {
        const char* what;
        std::string bytes;
        const char* why;
    };
    // Takes s by value, so each case damages its own copy and v2 and v3 stay intact.
    auto with = [](std::string s, std::size_t at, std::uint64_t value, int size) {
        put(s, at, value, size);
        return s;
    };
    // Offsets the cases patch: 0 is the 4-byte record length, 4 is the version, and 56 and 58 are
    // the V2 name length and offset. In V3, bytes 16 and 32 are made nonzero so that a reference
    // needs more than 64 bits.
    const Case cases[] = {
        {"short", v2.substr(0, 7), "shorter than a record header"},
        {"version 4", with(v2, 4, 4, 2), "not a version 2 or 3 record"},
        {"version 0", with(v2, 4, 0, 2), "not a version 2 or 3 record"},
        {"length below the V2 header", with(v2, 0, 56, 4), "record length shorter than its header"},
        {"length below the V3 header", with(v3, 0, 72, 4), "record length shorter than its header"},
        {"length unaligned", with(v2, 0, 66, 4), "record length not a multiple of 8"},
        {"length huge", with(v2, 0, 0xFFFFFFF8u, 4), "record length beyond 4096 bytes"},
        {"length past the bytes", with(v2, 0, 80, 4), "record runs past the bytes read"},
        {"odd name length", with(v2, 56, 7, 2), "name length odd"},
        {"name past the record", with(v2, 56, 14, 2), "name outside the record"},
        {"name inside the header", with(v2, 58, 40, 2), "name outside the record"},
        {"name offset huge", with(v2, 58, 0xFFFF, 2), "name outside the record"},
        {"V3 wide reference", with(v3, 16, 1, 8), "a 128-bit file reference NTFS does not use"},
        {"V3 wide parent", with(v3, 32, 1, 8), "a 128-bit file reference NTFS does not use"},
    };
    for (const auto& c : cases) {
        JournalRecord r;
        std::uint32_t length = 0;
        const char* why = decodeUsnRecord(bytesOf(c.bytes), r, length);
        ASSERT_NE(why, nullptr) << c.what;
        EXPECT_STREQ(why, c.why) << c.what;
    }
    // An empty name is a record all the same.
    JournalRecord r;
    std::uint32_t length = 0;
    EXPECT_EQ(decodeUsnRecord(bytesOf(usnRecord(2, 8, 1, 5, 1, 1, u"")), r, length), nullptr);
    // A V2 header of 60 bytes with an empty name rounds up to the next multiple of 8, giving 64
    // bytes. With "name", 60 + 8 = 68 rounds to 72.
    EXPECT_EQ(length, 64u);
}

struct Scan {
    std::vector<JournalRecord> records;
    std::vector<JournalDamage> damage;
};

// Feeds (offset, bytes) pieces and ends the stream.
Scan scan(const std::vector<std::pair<std::uint64_t, std::string>>& pieces,
          std::size_t stopAfter = 0) {
    // The sink returns false once stopAfter records have arrived, and 0 means no limit. A false
    // from feed ends the loop, but finish is still called.
    Scan out;
    UsnJournalScanner scanner(
        [&](const JournalRecord& r) {
            out.records.push_back(r);
            return stopAfter == 0 || out.records.size() < stopAfter;
        },
        out.damage);
    for (const auto& [offset, bytes] : pieces) {
        if (!scanner.feed(offset, bytesOf(bytes))) {
            break;
        }
    }
    scanner.finish();
    return out;
}

TEST(UsnJournalScanner, SplitsStretchesIntoRecords) {
    const std::string a = usnRecord(2, 65536, 0x10000000000040ull, 5, 1, 0x100, u"a.txt");
    const std::string b = usnRecord(3, 65536 + 72, 0x10000000000041ull, 5, 2, 0x200, u"bb");
    const std::string both = a + b;
    // Page padding between records, records split anywhere across pieces.
    const std::string padded = a + std::string(256, '\0') + b + std::string(64, '\0');
    // The cuts fall on the first byte, inside the header, at the boundary between a and b, inside
    // b and one byte before the end. The second piece's offset continues the first, so the scanner
    // must join the two.
    for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(60),
                            a.size(), a.size() + 5, both.size() - 1}) {
        const auto out = scan({{65536, both.substr(0, cut)}, {65536 + cut, both.substr(cut)}});
        ASSERT_EQ(out.records.size(), 2u) << cut;
        EXPECT_EQ(out.records[0].name, u"a.txt");
        EXPECT_EQ(out.records[1].name, u"bb");
        EXPECT_TRUE(out.damage.empty()) << cut;
    }
    // Zero padding between and after records is skipped without being counted as damage.
    auto out = scan({{0, padded}});
    EXPECT_EQ(out.records.size(), 2u);
    EXPECT_TRUE(out.damage.empty());

    // Garbage is named once per stretch, and the record after it still read.
    out = scan({{0, std::string(24, '\x7F') + a}});
    ASSERT_EQ(out.records.size(), 1u);
    ASSERT_EQ(out.damage.size(), 1u);
    EXPECT_EQ(out.damage[0].offset, 0u);

    // A record cut off by a hole (the next piece is not where it ended).
    out = scan({{0, a.substr(0, 40)}, {8192, b}});
    // The 40-byte start of a becomes damage at its own offset, and b at 8192 is still decoded.
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0].name, u"bb");
    ASSERT_EQ(out.damage.size(), 1u);
    EXPECT_EQ(out.damage[0].offset, 0u);
    EXPECT_STREQ(out.damage[0].why.c_str(), "record runs past the bytes read");

    // The sink stops the scan.
    out = scan({{0, both}, {both.size(), a}}, 1);
    EXPECT_EQ(out.records.size(), 1u);
}

} // namespace
} // namespace tarnwick::ntfs
