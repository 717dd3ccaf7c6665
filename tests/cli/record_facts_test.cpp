// SPDX-License-Identifier: GPL-3.0-or-later
// Each stream's file record facts in scan, streams and info, read the same
// with the $MFT index and by the walk, and scan --bodyfile against The Sleuth
// Kit's own bodyfile of the same volume.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image_damage.h"
#include "ntfs/testing.h"
#include "ntfs_fixture.h"
#include "process.h"
#include "run_cli.h"

namespace tarnwick::cli {
namespace {

using ntfs::testing::useMftIndex;

// 2015-11-27T11:01:07.1234567Z
constexpr const char* createdTicks = "130930956671234567";

// The volume mixes resident, non-resident and sparse streams, streams on a folder and on the root,
// a file with no named streams, and r.txt, whose times are patched below.
const char* const volume = R"(
file Docs/a.txt "hello"
stream Docs/a.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream Docs/a.txt:payload size=100K random
stream c.vhd:disk size=5M sparse "head"
stream Docs:note "on a folder"
stream :note "on the root"
file plain.txt "no streams"
file r.txt "x"
stream r.txt:s "y"
times Docs/a.txt created=130930956671234567 modified=2011-01-01T00:00:00Z accessed=2012-01-01T00:00:00Z
attrs Docs/a.txt hidden system
attrs r.txt readonly
)";

// Runs the same arguments by the walk and then by the $MFT index; any difference in status, output
// or errors fails the test. It returns the indexed run and leaves the index switched on for later
// plain runCli calls.
Result inBothModes(const std::vector<std::string>& args) {
    useMftIndex(false);
    const Result walked = runCli(args);
    useMftIndex(true);
    const Result indexed = runCli(args);
    EXPECT_EQ(indexed.status, walked.status) << indexed.err;
    EXPECT_EQ(indexed.out, walked.out);
    EXPECT_EQ(indexed.err, walked.err);
    return indexed;
}

// Returns the first line that contains part, or an empty string, so a missing line makes the
// following find checks fail instead of crashing.
std::string lineWith(const std::string& text, const std::string& part) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) {
            return line;
        }
    }
    return {};
}

// Splits on every bar and keeps empty fields, so a line with 11 fields always gives 11 strings,
// blanks included; with no bar the whole line is one field.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto bar = line.find('|', start);
        out.push_back(line.substr(start, bar - start));
        if (bar == std::string::npos) {
            return out;
        }
        start = bar + 1;
    }
}

TEST(RecordFacts, ScanStreamsAndInfoCarryEachRecordsFacts) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    // Times set back by hand: r.txt's $STANDARD_INFORMATION creation goes to
    // 1970, its $FILE_NAME keeps the real one.
    const auto info = runCli({"info", "--json", image, "r.txt"});
    ASSERT_EQ(info.status, 0) << info.err;
    // 13 is the length of "reference":", so at lands on the first digit.
    const auto at = info.out.find("\"reference\":\"") + 13;
    // stoull stops at the dash, so from a reference such as 64-1 only the record number is kept.
    const std::uint64_t record = std::stoull(info.out.substr(at));
    // 0x10 is the $STANDARD_INFORMATION attribute type, so only that record's SI times change and
    // its $FILE_NAME times stay.
    fixtures::patchAttribute(vol.path(), record, 0x10, false, [](std::span<std::uint8_t> a) {
        // In a resident attribute header the 16-bit little-endian word at 0x14 is the value's
        // offset; the creation time is the value's first 8 bytes.
        const std::uint16_t valueOffset = std::uint16_t(a[0x14] | a[0x15] << 8);
        // 1970-01-01 in the 100 ns ticks counted from 1601 that NTFS times use.
        const std::uint64_t epoch = 116444736000000000ull;
        std::memcpy(&a[valueOffset], &epoch, sizeof epoch);
    });

    auto r = inBothModes({"scan", "-q", "--json", image});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mark = lineWith(r.out, "\"stream\":\"Zone.Identifier\"");
    // Each piece is searched for separately, so these members only have to appear in this order
    // within each piece. A resident stream reports 0 bytes allocated.
    for (const char* member : {
             "\"resident\":true,\"allocated\":0,\"sparse\":false,\"compressed\":false,"
             "\"encrypted\":false,\"hidden\":true,\"system\":true,\"reparse_tag\":null,"
             "\"si_created\":\"2015-11-27T11:01:07.1234567Z\","
             "\"si_modified\":\"2011-01-01T00:00:00.0000000Z\",",
             "\"si_accessed\":\"2012-01-01T00:00:00.0000000Z\","
             "\"fn_created\":\"2015-11-27T11:01:07.1234567Z\",",
             "\"si_before_fn\":false}",
         }) {
        EXPECT_NE(mark.find(member), std::string::npos) << member << "\n" << mark;
    }
    // size=100K is 102400 bytes, which the stream has fully allocated.
    EXPECT_NE(lineWith(r.out, "\"stream\":\"payload\"")
                  .find("\"resident\":false,\"allocated\":102400,\"sparse\":false"),
              std::string::npos);
    EXPECT_NE(lineWith(r.out, "\"stream\":\"disk\"").find("\"resident\":false,"),
              std::string::npos);
    EXPECT_NE(lineWith(r.out, "\"stream\":\"disk\"").find("\"sparse\":true"), std::string::npos);
    const std::string stomped = lineWith(r.out, "\"file\":\"C:\\\\r.txt\"");
    EXPECT_NE(stomped.find("\"si_created\":\"1970-01-01T00:00:00.0000000Z\""), std::string::npos)
        << stomped;
    // The SI creation time is now earlier than the FN one, which sets si_before_fn.
    EXPECT_NE(stomped.find("\"si_before_fn\":true}"), std::string::npos) << stomped;

    // CSV: the same facts after reference (the catalogue's, a baseline's and
    // the rules' columns, empty here, come last), every row as wide as the header.
    r = inBothModes({"scan", "-q", "--csv", image});
    const std::string header = r.out.substr(0, r.out.find("\r\n"));
    EXPECT_NE(header.find(",reference,attribute_id,resident,allocated,sparse,compressed,"
                          "encrypted,hidden,system,reparse_tag,si_created,si_modified,si_changed,"
                          "si_accessed,fn_created,fn_modified,fn_changed,fn_accessed,si_before_fn"),
              std::string::npos)
        << header;
    const std::string row = lineWith(r.out, "C:\\r.txt,s,");
    // r.txt is only read-only, so the hidden and system columns are false, and reparse_tag is
    // empty because it has none.
    EXPECT_NE(row.find(",true,0,false,false,false,false,false,,1970-01-01T00:00:00.0000000Z,"),
              std::string::npos)
        << row;
    // The last 11 characters are: a comma, true for si_before_fn, the five commas of the empty
    // catalogue, baseline, sha1 and rules columns, and the \r that getline leaves from the CRLF.
    EXPECT_EQ(row.substr(row.size() - 11), ",true,,,,,\r");

    // streams --json: the same members as the scan's lines.
    r = inBothModes({"streams", "--json", image, "Docs/a.txt"});
    // The streams line is the scan line without the members from kind up to, but not including,
    // attribute_id.
    EXPECT_EQ(lineWith(r.out, "Zone.Identifier"),
              mark.substr(0, mark.find(",\"kind\"")) + mark.substr(mark.find(",\"attribute_id\"")));

    // info: a file without named streams, its main data listed.
    r = inBothModes({"info", image, "plain.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("type\tfile\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("attributes\tarchive\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("si_before_fn\tno\n"), std::string::npos) << r.out;
    // The main data stream has the empty name and the 10 bytes of "no streams".
    EXPECT_NE(r.out.find("\nstream\t''\t10\tresident\t0\t"), std::string::npos) << r.out;
    r = inBothModes({"info", image, "c.vhd"});
    EXPECT_NE(r.out.find("\nstream\tdisk\t5242880\tnon-resident\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tsparse\n"), std::string::npos) << r.out;
    r = inBothModes({"info", "--json", image, "C:\\"});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind(..., 0) == 0 tests for a prefix. The root folder is record 5 with sequence number 5.
    EXPECT_EQ(r.out.rfind("{\"file\":\"C:\\\\\",\"reference\":\"5-5\",\"directory\":true,", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("{\"stream\":\"note\",\"size\":11,\"attribute_id\":"), std::string::npos)
        << r.out;
    r = inBothModes({"info", "--json", image, "r.txt"});
    EXPECT_NE(r.out.find("\"si_before_fn\":true,\"streams\":[{\"stream\":\"\",\"size\":1,"),
              std::string::npos)
        << r.out;

    // Both cases are refusals with status 1 and nothing on stdout, in either mode.
    for (const auto& [args, why] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"info", image, "Docs/a.txt:payload"}, "a stream path"},
             {{"info", image, "Docs/none.txt"}, "cannot find"},
         }) {
        r = inBothModes(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(RecordFacts, BodyfileLinesAgreeWithTheSleuthKits) {
    fixtures::TempVolume vol(volume);
    const std::string image = vol.path().string();
    // fls walks the whole volume recursively and prints bodyfile lines whose names start with C:.
    const std::vector<std::string> fls = {"fls", "-r", "-m", "C:", image};
    const fixtures::ProcessResult tsk = fixtures::runProcess(fls);
    ASSERT_EQ(tsk.exitCode, 0) << fixtures::describeFailure(fls, tsk);
    // Its named streams of files and folders; a folder's stream comes a
    // second time as "Folder/.:name", which is left out (but the root's
    // streams are only listed that way).
    std::map<std::string, std::vector<std::string>> expected;
    std::istringstream in(tsk.out);
    for (std::string line; std::getline(in, line);) {
        auto f = fields(line);
        const std::string& name = f[1];
        // The search starts at 2 to skip the colon of the C: prefix, so a later colon marks a
        // named stream.
        const auto colon = name.find(':', 2);
        // Skips unnamed entries, metadata files under /$, and the second listing of a folder's
        // stream, but keeps C:/.: because that is the only way the root's streams are listed.
        if (colon == std::string::npos || name.find("/$") != std::string::npos ||
            (name.find("/.:") != std::string::npos && name.rfind("C:/.:", 0) != 0)) {
            continue;
        }
        // UID: the tool reads an owner id past the end of a 48-byte
        // $STANDARD_INFORMATION (the next attribute's type); NTFS has none.
        f[4] = "0";
        expected[name] = f;
    }
    // The six streams are the two on Docs/a.txt, plus those on c.vhd, Docs, the root and r.txt.
    ASSERT_EQ(expected.size(), 6u) << tsk.out;

    const Result r = inBothModes({"scan", "-q", "--bodyfile", image});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> got;
    std::istringstream ours(r.out);
    for (std::string line; std::getline(ours, line);) {
        auto f = fields(line);
        // Every line has exactly the 11 bodyfile fields.
        ASSERT_EQ(f.size(), 11u) << line;
        got[f[1]] = f;
    }
    // Comparing maps keyed by name checks every field of every line, whatever order each tool
    // prints them in.
    EXPECT_EQ(got, expected) << r.out << "\n" << tsk.out;

    const Result refused = runCli({"scan", "--bodyfile", "--json", image});
    // --bodyfile cannot be combined with --json; the run is refused with status 2.
    EXPECT_EQ(refused.status, 2);
}

} // namespace
} // namespace tarnwick::cli
