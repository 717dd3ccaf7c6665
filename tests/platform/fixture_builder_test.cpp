// SPDX-License-Identifier: GPL-3.0-or-later
// The test-volume builder, checked against The Sleuth Kit's reading of the
// images it makes.

#include "ntfs_fixture.h"

#include "disk_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::fixtures {
namespace {

// path, stream, size, folder, name lost by fls
using Row = std::tuple<std::string, std::string, std::uint64_t, bool, bool>;

// Copies each entry into a tuple and sorts the result, so the comparison with the expected table
// ignores the order fls prints in. Duplicate rows still count, such as the two nameless main-data
// rows of report.txt.
std::vector<Row> rows(const std::vector<TskEntry>& entries) {
    std::vector<Row> out;
    for (const TskEntry& e : entries) {
        out.emplace_back(e.path, e.stream, e.size, e.isDirectory, e.nameLost);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the first entry with that path and stream; the default empty stream means the main data.
// With no match it throws, which fails the calling test. The returned reference points into
// entries, so that vector must outlive its use.
const TskEntry& find(const std::vector<TskEntry>& entries, const std::string& path,
                     const std::string& stream = {}) {
    for (const TskEntry& e : entries) {
        if (e.path == path && e.stream == stream) {
            return e;
        }
    }
    throw std::runtime_error("fls does not list " + path + ":" + stream);
}

// Reports allocated space, not nominal size: st_blocks counts 512-byte units, so the holes of a
// sparse file add nothing. A failed stat fails the test and leaves the zeroed struct, giving 0.
std::uint64_t diskUsage(const std::filesystem::path& file) {
    struct stat st = {};
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    return std::uint64_t(st.st_blocks) * 512;
}

TEST(FixtureBuilder, FlsListsWhatTheDescriptionSays) {
    // 255 units is the NTFS name limit, so this stream name is the longest allowed; the
    // bad-description test shows 256 being refused.
    const std::string longName(255, 'n');
    std::string longFileName; // 255 UTF-16 units, mostly surrogate pairs
    // Each clef is one surrogate pair, two UTF-16 units: 127 × 2 plus 1 for the trailing "x" makes
    // exactly 255.
    for (int i = 0; i < 127; ++i) {
        longFileName += "𝄞";
    }
    longFileName += "x";
    TempVolume vol(R"(
        label FIXTURE
        dir Empty                                   # a folder with nothing in it
        file Docs/report.txt "hello\r\n"
        stream Docs/report.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
        stream Docs/report.txt:empty ""
        stream Docs/report.txt:abcd ""
        stream Docs:folder.note "on a folder"
        stream :root.note "on the root"
        stream "Docs/report.doc:\x05SummaryInformation" "\xFE\xFF\x00\x00"
        file Docs/blob.bin size=1M random seed=7
        file Docs/lines.txt "ab" size=5 repeat
        file Папка/заметка.txt "привет"
        stream Папка/заметка.txt:日本語 "x"
        file "𝄞 music/𝄞.txt" "clef"
        stream a.txt:)" +
                   longName + R"( "long"
        file )" + longFileName +
                   R"( "long")");

    const std::vector<TskEntry> listing = tskListing(vol.path());
    // Sizes follow from the quoted bytes: "hello\r\n" is 7, the zone text is 16 + 10 = 26,
    // "привет" is 12 UTF-8 bytes and each note is 11. Naming a stream of a file that does not
    // exist yet still creates the file, which is why report.doc has an empty main-data row.
    std::vector<Row> expected = {
        {"", "root.note", 11, true, false},
        {"Docs", "", 0, true, false},
        {"Docs", "folder.note", 11, true, false},
        {"Docs/blob.bin", "", 1 << 20, false, false},
        {"Docs/lines.txt", "", 5, false, false},
        {"Docs/report.doc", "", 0, false, false},
        {"Docs/report.doc", tskPrintable("\x05SummaryInformation"), 4, false, false},
        {"Docs/report.txt", "", 0, false, true}, // the zero-byte "abcd"
        {"Docs/report.txt", "", 7, false, false},
        {"Docs/report.txt", "Zone.Identifier", 26, false, false},
        {"Docs/report.txt", "empty", 0, false, false},
        {"Empty", "", 0, true, false},
        {"a.txt", "", 0, false, false},
        {"a.txt", longName, 4, false, false},
        {longFileName, "", 4, false, false},
        {"Папка", "", 0, true, false},
        {"Папка/заметка.txt", "", 12, false, false},
        {"Папка/заметка.txt", "日本語", 1, false, false},
        {"𝄞 music", "", 0, true, false},
        {"𝄞 music/𝄞.txt", "", 4, false, false},
    };
    // Sorted the same way rows() sorts the listing, so equality compares the two as multisets.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows(listing), expected);

    // Reading content back through icat checks the bytes themselves, not just the sizes fls
    // reported.
    EXPECT_EQ(icatStream(vol.path(), find(listing, "Docs/report.txt", "Zone.Identifier").address),
              "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(icatStream(vol.path(), find(listing, "", "root.note").address), "on the root");
    // "ab" repeated up to size=5 is cut mid-pattern: a, b, a, b, a.
    EXPECT_EQ(icatStream(vol.path(), find(listing, "Docs/lines.txt").address), "ababa");
    // Each volume must also pass checkVolume with an empty report.
    EXPECT_EQ(checkVolume(vol.path()), "");
}

TEST(FixtureBuilder, SparseStreamsTakeNoSpace) {
    // fls refuses a hole longer than the volume, so the nominal size is
    // larger; the host file stays sparse either way.
    TempVolume empty("size 6G");
    TempVolume sparse(R"(
        size 6G
        stream Disk/big.vhd:huge size=5G sparse "head bytes")");
    // 5ull << 30 is 5 GiB, the nominal size, although only "head bytes" were written.
    EXPECT_EQ(find(tskListing(sparse.path()), "Disk/big.vhd", "huge").size, 5ull << 30);
    // The sparse image may use at most 1 MiB more host space than an empty image of the same size,
    // so the 5 GiB stream allocated almost nothing.
    EXPECT_LT(diskUsage(sparse.path()), diskUsage(empty.path()) + (1 << 20));
    EXPECT_EQ(checkVolume(sparse.path()), "");

    // Far larger than the volume: written as data this could never fit.
    TempVolume small("size 32M\nstream big.vhd:huge size=5G sparse");
    // Only checkVolume is used here, since fls would refuse a hole longer than this 32 MiB volume.
    EXPECT_EQ(checkVolume(small.path()), "");
}

TEST(FixtureBuilder, TimesAttributesAndLinks) {
    TempVolume vol(R"(
        file Docs/old.txt "x"
        times Docs/old.txt created=1975-06-01T12:00:00Z modified=2101-01-01 accessed=2000-02-29T10:11:12.5Z
        times Docs created=1990-01-01T00:00:00Z
        attrs Docs/old.txt hidden system readonly -archive
        junction Docs/junction -> C:\Docs
        symlink Docs/link.txt -> old.txt
        symlink Docs/folder-link -> C:\Docs dir)");
    const std::vector<TskEntry> listing = tskListing(vol.path());

    const TskEntry& old = find(listing, "Docs/old.txt");
    EXPECT_EQ(old.created, 170856000);   // 1975-06-01 12:00:00
    EXPECT_EQ(old.modified, 4133980800); // 2101-01-01
    EXPECT_EQ(old.accessed, 951819072);  // 2000-02-29 10:11:12
    EXPECT_EQ(find(listing, "Docs").created, 631152000);

    const std::string oldReport = istatReport(vol.path(), old.inode);
    // The "-archive" clears the archive flag, so the Flags line lists only these three.
    EXPECT_NE(oldReport.find("Flags: Read Only, Hidden, System\n"), std::string::npos) << oldReport;
    // The listing keeps whole seconds, 951819072, while istat shows the .5 fraction, so the
    // sub-second part was stored too.
    EXPECT_NE(oldReport.find("Accessed:\t2000-02-29 10:11:12.500000000"), std::string::npos);

    for (const char* link : {"Docs/junction", "Docs/link.txt", "Docs/folder-link"}) {
        const TskEntry& entry = find(listing, link);
        // The junction and the symlink made with "dir" are folders; the plain symlink to old.txt
        // is a file. All three must carry a reparse point attribute.
        EXPECT_EQ(entry.isDirectory, std::string(link) != "Docs/link.txt") << link;
        const std::string report = istatReport(vol.path(), entry.inode);
        EXPECT_NE(report.find("Reparse Point"), std::string::npos) << report;
        EXPECT_NE(report.find("$REPARSE_POINT"), std::string::npos) << report;
    }
    EXPECT_EQ(checkVolume(vol.path()), "");
}

TEST(FixtureBuilder, BadDescriptionsNameTheLineAndLeaveNoImage) {
    const struct {
        std::string description;
        std::string message;
    } cases[] = {
        {"dir Docs\nfile Docs/a.txt \"x", "line 2 (`file Docs/a.txt \"x`): a quoted text has no"},
        {"frobnicate x", "line 1 (`frobnicate x`): unknown keyword 'frobnicate'"},
        {"file a.txt \"xyz\" size=2", "size=2 is smaller than the 3 quoted bytes"},
        {"stream a.txt \"x\"", "names no stream"},
        {"times a.txt created=1975-02-30", "'1975-02-30' is not a time"},
        {"stream a.txt:" + std::string(256, 's'), "256 UTF-16 units long; NTFS allows 255"},
        {"junction j -> Docs", "a junction needs an absolute target"},
        {"dir Docs\nentry Docs \"x\" Docs", "write: entry FOLDER \"NAME\" -> TARGET"},
        {"dir Docs\nentry Docs \"x\" -> Missing", "'Missing' does not exist"},
        {"file a.txt\nentry a.txt \"x\" -> a.txt", "'a.txt' is a file, not a folder"},
        {"file a.txt\n\nfile a.txt", "line 3 (`file a.txt`): 'a.txt' already exists"},
        {"file a.txt\nfile a.txt/b.txt", "line 2 (`file a.txt/b.txt`): 'a.txt' is a file"},
        {"attrs missing.txt hidden", "'missing.txt' does not exist"},
        {"size 16M\nfile big.bin size=64M", "line 2 (`file big.bin size=64M`): cannot write"},
        {"file a.txt\nmft fragmented", "line 2 (`mft fragmented`): needs a size from 10M"},
    };
    // One image path is reused for every case, so each must leave nothing behind for the next.
    const TempFolder folder;
    const std::filesystem::path image = folder / "bad.img";
    for (const auto& c : cases) {
        try {
            makeVolume(image, c.description);
            // Reached only when makeVolume returns normally; an exception other than runtime_error
            // would end the whole test.
            ADD_FAILURE() << "accepted: " << c.description;
        } catch (const std::runtime_error& e) {
            // Only a substring is checked, so messages may add detail; several cases pin the "line
            // N (`text`)" prefix.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << "error: " << e.what() << "\nexpected: " << c.message;
        }
        // Even the size 16M case, which fails while writing data, must not leave a partial image.
        EXPECT_FALSE(std::filesystem::exists(image)) << c.description;
        // Removes any leftover so one failing case does not spoil the ones after it.
        std::filesystem::remove(image);
    }
}

} // namespace
} // namespace tarnwick::fixtures
