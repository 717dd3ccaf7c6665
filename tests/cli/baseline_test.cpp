// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fstream>

#include "ntfs_fixture.h"
#include "run_cli.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;

// Writes the text byte for byte in binary mode, so no newline is translated.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A week later the same volume has a stream added, one grown, one rewritten
// at the same size, one removed: only the first three are reported, in
// every output form, and the removed one is counted.
TEST(CliBaseline, ReportsOnlyNewAndChangedStreams) {
    // The baseline volume. Docs:note on a folder is unchanged as well, so both unchanged streams
    // must drop out of the report.
    fixtures::TempVolume before(R"(
file a.txt "a"
stream a.txt:same "unchanged"
stream a.txt:grown "short"
stream a.txt:rewritten "abcd"
stream a.txt:removed "bye"
stream Docs:note "folder"
)");
    fixtures::TempVolume after(R"(
file a.txt "a"
stream a.txt:same "unchanged"
stream a.txt:grown "longer now"
stream a.txt:rewritten "abce"
stream a.txt:added "new"
stream Docs:note "folder"
)");
    // Contents are compared by the report's SHA-256.
    auto r = runCli({"scan", "-q", "--json", "--hash=sha256", before.path().string()});
    // The scan that writes the baseline must succeed before its output is used as a report.
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path report = before.directory() / "before.json";
    writeFile(report, r.out);

    // The plain form prints the file, the stream and its current size on each line. Standard error
    // counts 3 items out of 2 files scanned (a.txt and Docs) and 1 baseline stream not found, the
    // removed one.
    r = runCli({"scan", "--baseline", report.string(), after.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'C:\\a.txt'\tadded\t3\n"
                     "'C:\\a.txt'\tgrown\t10\n"
                     "'C:\\a.txt'\trewritten\t4\n");
    EXPECT_EQ(r.err, "Found 3 item(s) containing ADS out of 2 file(s) scanned\n"
                     "1 stream(s) of the baseline not found\n");

    // In JSON each reported row has a "baseline" member, "new" for a stream the report lacked, and
    // the unchanged stream is left out.
    r = runCli({"scan", "-q", "--json", "--baseline=" + report.string(), after.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"stream\":\"added\""), std::string::npos);
    EXPECT_NE(r.out.find("\"baseline\":\"new\""), std::string::npos);
    EXPECT_NE(r.out.find("\"stream\":\"rewritten\""), std::string::npos);
    EXPECT_EQ(r.out.find("\"sha256\""), std::string::npos); // compared, not asked for
    EXPECT_EQ(r.out.find("\"stream\":\"same\""), std::string::npos);

    // In CSV the baseline state is a column whose values include "new" and "changed"; the added
    // row shows its size 3 right after the stream name.
    r = runCli({"scan", "-q", "--csv", "--baseline=" + report.string(), after.path().string()});
    EXPECT_NE(r.out.find(",added,3,"), std::string::npos);
    EXPECT_NE(r.out.find(",new,,\r\n"), std::string::npos);
    EXPECT_NE(r.out.find(",changed,,\r\n"), std::string::npos);

    // The window's export names the file "path"; without a digest only the
    // size is compared.
    const fs::path exported = before.directory() / "window.json";
    // This export lists only rewritten, with size 4 and a null digest, and note. rewritten
    // therefore matches by size and is dropped, while grown and same, absent from this report, are
    // reported as new.
    writeFile(exported, "[\n  {\"path\":\"C:\\\\a.txt\",\"stream\":\"rewritten\",\"size\":4,"
                        "\"sha256\":null},\n  {\"path\":\"C:\\\\Docs\",\"stream\":\"note\","
                        "\"size\":6}\n]\n");
    r = runCli({"scan", "-q", "--baseline", exported.string(), after.path().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'C:\\a.txt'\tadded\t3\n"
                     "'C:\\a.txt'\tgrown\t10\n"
                     "'C:\\a.txt'\tsame\t9\n");
}

// A report that cannot serve stops the scan before it starts, saying where.
TEST(CliBaseline, UnreadableReportsAreRefused) {
    fixtures::TempVolume image("stream a.txt:s \"1\"");
    // Each report text is paired with the part of the error it must cause: a line number for JSON
    // Lines, an entry number for a JSON array, and a general message when the text is neither.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"file\":\"C:\\\\a.txt\",\"stream\":\"s\",\"size\":1}\nnot json\n",
         "line 2: not a JSON object"},
        {"{\"file\":\"C:\\\\a.txt\",\"stream\":\"s\",\"size\":-1}\n",
         "line 1: a stream without a valid \"size\""},
        {"{\"file\":\"C:\\\\a.txt\",\"stream\":\"s\",\"size\":1.5}\n",
         "line 1: a stream without a valid \"size\""},
        {"{\"file\":\"C:\\\\a.txt\",\"size\":1}\n", "line 1: a stream without \"file\""},
        {"{\"file\":\"C:\\\\a.txt\",\"stream\":\"s\",\"size\":1,\"sha256\":\"00\"}\n",
         "line 1: an invalid \"sha256\""},
        {"[{\"path\":\"C:\\\\a.txt\"}]", "entry 1: a stream without"},
        {"[1,", "not a JSON report"},
    };
    const fs::path report = image.directory() / "report.json";
    // Every refused report exits with 1, writes nothing to standard output and puts the report's
    // path before the message.
    for (const auto& [text, message] : cases) {
        writeFile(report, text);
        const auto r = runCli({"scan", "--baseline", report.string(), image.path().string()});
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(report.string() + ": " + message), std::string::npos) << r.err;
    }
    // A report path that does not exist is refused with the same status.
    const auto r = runCli(
        {"scan", "--baseline", (image.directory() / "none").string(), image.path().string()});
    EXPECT_EQ(r.status, 1);
}

} // namespace
} // namespace tarnwick::cli
