// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "history_verb.h"
#include "journal_fixture.h"
#include "ntfs_fixture.h"
#include "process.h"
#include "run_cli.h"
#include "tarnwick/platform/change_journal.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;
namespace reason = platform::usn_reason;
using fixtures::usnRecord;

const char* const volume = R"(
file Docs/kept.txt "x"
stream Docs/kept.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
file Docs/unblocked.txt "y"
stream Docs/unblocked.txt:other "z"
)";

constexpr std::uint64_t hole = 1 << 20;             // the journal's bytes start after this
constexpr std::uint64_t t0 = 130000000001234567ull; // 2012-12-14T23:06:40.1234567Z

// Detaches every source before and after the lookup, so only this image is attached while the path
// is resolved and nothing stays attached for the next call; a failed attach gives 0, which the
// first test asserts against.
std::uint64_t referenceOf(const std::string& image, const std::u16string& path) {
    platform::detachAll();
    const auto attached = platform::attachSource(image);
    const std::uint64_t reference = attached.ok ? platform::fileReferenceOf(path) : 0;
    platform::detachAll();
    return reference;
}

// Low 48 bits are the record number, high 16 the sequence number: 0x0003000000000200 becomes
// "512-3".
std::string text(std::uint64_t reference) {
    return std::to_string(reference & 0xFFFFFFFFFFFFull) + "-" + std::to_string(reference >> 48);
}

// Members are initialised in declaration order, so vol must stay first: each reference lookup
// reads its image.
struct JournalVolume {
    fixtures::TempVolume vol{volume};
    std::uint64_t kept = referenceOf(vol.path().string(), u"C:\\Docs\\kept.txt");
    std::uint64_t unblocked = referenceOf(vol.path().string(), u"C:\\Docs\\unblocked.txt");
    std::uint64_t docs = referenceOf(vol.path().string(), u"C:\\Docs");
    std::uint64_t gone = 0x0003000000000200ull; // a record no file holds

    // Records at their own offsets: kept.txt made and marked; unblocked.txt
    // made, marked, then its mark removed; a file since deleted lost a stream.
    std::string journal(const std::string& between = {}) const {
        std::string bytes;
        // Each record's USN is hole plus the bytes written so far, so a USN equals the record's
        // offset in the journal; its time is t0 plus that same offset in 100 ns ticks.
        auto add = [&](int version, std::uint64_t ref, std::uint32_t reasons,
                       const std::u16string& name) {
            bytes += usnRecord(version, hole + bytes.size(), ref, docs, t0 + bytes.size(), reasons,
                               name);
        };
        add(2, kept, reason::FileCreate, u"kept.txt");
        add(3, kept, reason::NamedDataExtend | reason::StreamChange, u"kept.txt");
        add(2, unblocked, reason::FileCreate | reason::Close, u"unblocked.txt");
        // Anything inserted here lands after the first three records, which the tests take to be
        // 80, 96 and 88 bytes long.
        bytes += between;
        add(2, unblocked, reason::NamedDataExtend, u"unblocked.txt");
        // 0x40000000 is a bit the listing has no name for; it must come out as hex after the named
        // reasons.
        add(2, unblocked, reason::NamedDataTruncation | reason::StreamChange | 0x40000000u,
            u"unblocked.txt");
        // Its record holds no file, so the removed-marks listing must not report it.
        add(2, gone, reason::StreamChange, u"gone.txt");
        return bytes;
    }
};

TEST(History, ListsTheJournalOfAVolumeAndOfOneFile) {
    JournalVolume v;
    ASSERT_NE(v.kept, 0u);
    const std::string image = v.vol.path().string();
    // The journal starts at hole, matching the USNs that add gives each record.
    fixtures::writeChangeJournal(v.vol.path(), hole, v.journal());

    auto r = runCli({"history", image});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string firstLine = std::to_string(hole) +
                                  "\t2012-12-14T23:06:40.1234567Z\tFILE_CREATE\t" + text(v.kept) +
                                  "\t" + text(v.docs) + "\tkept.txt\n";
    EXPECT_EQ(r.out.substr(0, firstLine.size()), firstLine);
    // One line per record: six records, six lines.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6);
    EXPECT_NE(r.out.find("\tNAMED_DATA_TRUNCATION|STREAM_CHANGE|0x40000000\t"), std::string::npos);
    // A bare letter is the whole of its volume, not its root folder.
    EXPECT_EQ(runCli({"history", image, "C:"}).out, r.out);
    // The image gives only C:, so D: fails with status 1.
    EXPECT_EQ(runCli({"history", image, "D:"}).status, 1);

    r = runCli({"history", "--json", image, "C:\\Docs\\kept.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only kept.txt's two records: the second sits 80 bytes on, so its USN is hole+80 and its time
    // t0+80 ticks, ending .1234647Z.
    EXPECT_EQ(r.out,
              "{\"usn\":" + std::to_string(hole) +
                  ",\"time\":\"2012-12-14T23:06:40.1234567Z\",\"reasons\":[\"FILE_CREATE\"],"
                  "\"reference\":\"" +
                  text(v.kept) + "\",\"parent\":\"" + text(v.docs) +
                  "\",\"name\":\"kept.txt\"}\n"
                  "{\"usn\":" +
                  std::to_string(hole + 80) +
                  ",\"time\":\"2012-12-14T23:06:40.1234647Z\",\"reasons\":[\"NAMED_DATA_EXTEND\","
                  "\"STREAM_CHANGE\"],\"reference\":\"" +
                  text(v.kept) + "\",\"parent\":\"" + text(v.docs) + "\",\"name\":\"kept.txt\"}\n");

    // By reference, and only what touches named streams.
    r = runCli({"history", "--streams", image, "C:#" + text(v.unblocked)});
    ASSERT_EQ(r.status, 0) << r.err;
    // Of unblocked.txt's three records, only the two with named-data reasons pass --streams; its
    // FILE_CREATE is left out.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(r.out.find("FILE_CREATE"), std::string::npos);

    // The file whose mark went: not the one that keeps it, not the one gone.
    r = runCli({"history", "--removed-marks", image});
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind at position 0 checks that the single line starts with the path and reference.
    EXPECT_EQ(r.out.rfind("'C:\\Docs\\unblocked.txt'\t" + text(v.unblocked) + "\t", 0), 0u)
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

TEST(History, NamesDamageAndAMissingJournal) {
    JournalVolume v;
    const std::string image = v.vol.path().string();
    // With no journal written yet, the verb writes nothing to stdout and fails.
    auto r = runCli({"history", image});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no change journal"), std::string::npos) << r.err;

    // Garbage between records: named with its offset, the records around it listed.
    std::string garbage(16, '\0');
    // Bytes 0 to 3 hold the record length as little-endian 80; byte 4 is the low byte of the major
    // version, here 9, which the error names as no version 2 or 3.
    garbage[0] = '\x50'; // a length with no record behind it
    garbage[4] = '\x09';
    fixtures::writeChangeJournal(v.vol.path(), hole, v.journal(garbage));
    r = runCli({"history", image});
    EXPECT_EQ(r.status, 1);
    // The three records before the garbage and the three after it are still listed despite the
    // error.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.err;
    // The offset is hole plus the three records before the garbage: 80 + 96 + 88.
    EXPECT_NE(r.err.find("C: the change journal at offset " + std::to_string(hole + 80 + 96 + 88) +
                         ": not a version 2 or 3 record"),
              std::string::npos)
        << r.err;
}

// Names as Python's json module and bash read them back, in UTF-16LE hex.
TEST(History, NamesReadBackExactly) {
    fixtures::TempVolume vol("file a \"x\"\n");
    // Each name holds what a naive writer would break: a newline, an unpaired surrogate, quotes
    // with a right-to-left override, and a tab.
    const std::vector<std::u16string> names = {u"new\nline", u"lone\xD800", u"it's \"q\" \u202E",
                                               u"tab\there"};
    std::string bytes;
    for (const auto& name : names) {
        // Reference 0x1000000000040 is record 64, sequence 1, with parent 5.
        bytes += usnRecord(2, hole + bytes.size(), 0x1000000000040ull, 5, t0, reason::Close, name);
    }
    fixtures::writeChangeJournal(vol.path(), hole, bytes);
    const auto json = runCli({"history", "--json", vol.path().string()});
    const auto plain = runCli({"history", vol.path().string()});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    const fs::path lines = vol.directory() / "history.json";
    std::ofstream(lines) << json.out;
    // surrogatepass lets the lone surrogate survive encoding, so Python's hex output covers every
    // name unit for unit.
    const auto python = fixtures::runProcess(
        {"python3", "-c",
         "import json, sys\n"
         "for line in open(sys.argv[1], encoding='utf-8'):\n"
         "    print(json.loads(line)['name'].encode('utf-16-le', 'surrogatepass').hex())\n",
         lines.string()});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    std::string expected;
    for (const auto& name : names) {
        for (const char16_t unit : name) {
            char digits[5];
            // Low byte first, as UTF-16LE stores it: 'n', 0x006E, gives "6e00".
            std::snprintf(digits, sizeof digits, "%02x%02x", unsigned(unit & 0xFF),
                          unsigned(unit >> 8));
            expected += digits;
        }
        expected += "\n";
    }
    EXPECT_EQ(python.out, expected);
    // The plain name column is one shell word naming the same name.
    std::size_t start = 0;
    for (const auto& name : names) {
        const std::size_t end = plain.out.find('\n', start);
        const std::string line = plain.out.substr(start, end - start);
        start = end + 1;
        // The name is the last tab-separated column, written as one shell word that bash must turn
        // back into the name.
        const std::string word = line.substr(line.rfind('\t') + 1);
        const auto echoed = fixtures::runProcess({"bash", "-c", "printf %s " + word});
        // A lone surrogate has no valid UTF-8 form, so that name is compared as its raw bytes
        // instead of through a path conversion.
        if (name.find(u'\xD800') == std::u16string::npos) {
            EXPECT_EQ(fs::path(echoed.out).u16string(), name) << word;
        } else {
            EXPECT_EQ(echoed.out, "lone\xED\xA0\x80") << word; // its WTF-8 bytes
        }
    }
}

TEST(History, WritesTimesAndReasons) {
    // Times count 100 ns ticks from 1601-01-01; 116444736000000000 ticks reach the Unix epoch, and
    // the largest value lands in year 60056.
    EXPECT_EQ(isoTime(0), "1601-01-01T00:00:00.0000000Z");
    EXPECT_EQ(isoTime(116444736000000000ull), "1970-01-01T00:00:00.0000000Z");
    EXPECT_EQ(isoTime(t0), "2012-12-14T23:06:40.1234567Z");
    EXPECT_EQ(isoTime(~0ull), "60056-05-28T05:36:10.9551615Z");
    EXPECT_EQ(reasonNames(0), std::vector<std::string>{});
    // Names come out from the lowest bit to the highest: 0x40, 0x200000, then 0x80000000.
    EXPECT_EQ(reasonNames(0x80200040u),
              (std::vector<std::string>{"NAMED_DATA_TRUNCATION", "STREAM_CHANGE", "CLOSE"}));
    // A bit with no name is written as eight hex digits.
    EXPECT_EQ(reasonNames(0x00000008u), std::vector<std::string>{"0x00000008"});
}

} // namespace
} // namespace tarnwick::cli
