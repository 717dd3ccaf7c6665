// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "disk_images.h"
#include "ntfs_fixture.h"
#include "run_cli.h"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;

// Both volumes make their files in the same order, so that each file has the
// same MFT reference on both: the second is the first after some changes.
const char* const before = R"(
file Docs/a.txt "x"
stream Docs/a.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
file Docs/b.txt "y"
stream Docs/b.txt:s "one"
stream Docs/b.txt:grow "1"
file Docs/c.txt "z"
stream Docs/c.txt:keep "same"
stream Docs/c.txt:same "same"
)";
const char* const after = R"(
file Docs/a.txt "x"
file Docs/b.txt "y"
stream Docs/b.txt:s "two"
stream Docs/b.txt:grow "12"
file Docs/moved.txt "z"
stream Docs/moved.txt:keep "same"
stream Docs/moved.txt:new "n"
stream Docs/moved.txt:same "same"
)";

struct TwoVolumeDisk {
    fixtures::TempVolume a{before};
    fixtures::TempVolume b{after};
    fixtures::TempFolder folder;
    fs::path disk = folder / "disk.img";
    TwoVolumeDisk() {
        const std::string ntfs = "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
        fixtures::makeDisk(disk, 72 << 20,
                           "label: gpt\nstart=2048, size=65536, " + ntfs +
                               "start=67584, size=65536, " + ntfs,
                           {{2048, a.path()}, {67584, b.path()}});
    }
};

TEST(Diff, NamesStreamsAddedRemovedChangedAndMoved) {
    TwoVolumeDisk d;
    auto r = runCli({"diff", d.disk.string(), "C:", "d"});
    ASSERT_EQ(r.status, 0) << r.err;
    // By reference, then stream name; a changed stream of the same size is
    // told by its SHA-256.
    EXPECT_EQ(r.out, "removed\t65-1\t'C:\\Docs\\a.txt:Zone.Identifier'\t26\t-\n"
                     "changed\t66-1\t'D:\\Docs\\b.txt:grow'\t1\t2\n"
                     "changed\t66-1\t'D:\\Docs\\b.txt:s'\t3\t3\n"
                     "moved\t67-1\t'D:\\Docs\\moved.txt:keep'\t4\t4\t'C:\\Docs\\c.txt'\n"
                     "added\t67-1\t'D:\\Docs\\moved.txt:new'\t-\t1\n"
                     "moved\t67-1\t'D:\\Docs\\moved.txt:same'\t4\t4\t'C:\\Docs\\c.txt'\n");

    // The other way round, as JSON.
    r = runCli({"diff", "--json", d.disk.string(), "D", "C:\\"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "{\"change\":\"added\",\"reference\":\"65-1\",\"file\":\"C:\\\\Docs\\\\a.txt\","
              "\"stream\":\"Zone.Identifier\",\"old_size\":null,\"size\":26,\"old_file\":null}\n");
    EXPECT_NE(
        r.out.find(
            "{\"change\":\"moved\",\"reference\":\"67-1\",\"file\":\"C:\\\\Docs\\\\c."
            "txt\",\"stream\":\"keep\",\"old_size\":4,\"size\":4,\"old_file\":\"D:\\\\Docs\\\\"
            "moved.txt\"}\n"),
        std::string::npos)
        << r.out;

    // Nothing differs between a volume and itself.
    r = runCli({"diff", d.disk.string(), "D:", "D:"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Diff, RefusesLettersTheSourceDoesNotGive) {
    TwoVolumeDisk d;
    auto r = runCli({"diff", d.disk.string(), "C:", "E:"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("E: is not a volume of"), std::string::npos) << r.err;
    r = runCli({"diff", d.disk.string(), "C:", "Docs"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'Docs' is no drive letter"), std::string::npos) << r.err;
}

} // namespace
} // namespace tarnwick::cli
