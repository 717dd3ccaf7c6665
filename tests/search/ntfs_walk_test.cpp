// SPDX-License-Identifier: GPL-3.0-or-later
// The walk over real NTFS images attached as drive letters: what the default
// criteria leave out, and that the switches for the stream scanner reach
// every file and folder exactly once, as The Sleuth Kit lists them.

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

#include "attached_volume.h"
#include "recorder.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"

namespace tarnwick {
namespace {

using Names = std::multiset<std::string>;

constexpr const char* Volume = R"(
    size 8G
    dir Docs/Sub/Deeper
    dir Empty
    file Docs/a.txt "hello"
    file Docs/Sub/b.TXT size=5000
    file README "no dot"
    file Docs/old.txt "x"
    file huge.bin size=5G sparse
    file "Docs/Unicode été.txt" "u"
    junction Docs/j -> C:\Docs
    symlink Docs/l.txt -> a.txt
    stream Docs/a.txt:Zone.Identifier "zone"
    times Docs/old.txt created=1975-06-01T12:00:00Z
)";

// "C:\Docs\a.txt" as fls prints it: "Docs/a.txt"; the root is "".
std::string tskPath(const platform::Path& path) {
    std::string s = platform::toUtf8(path.substr(3));
    if (!s.empty() && s.back() == '\\') {
        s.pop_back();
    }
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

class NtfsWalk : public ::testing::Test {
protected:
    NtfsWalk() : volume(Volume) {}
    fixtures::AttachedVolume volume;
    TFindFile finder;
};

TEST_F(NtfsWalk, DefaultCriteriaWithTheMaskStarDotStar) {
    Names added;
    Names announced;
    finder.SetFileMask(u"*.*");
    finder.OnAddFile = [&](const platform::Path& path, const platform::FindData& d, bool&) {
        added.insert(tskPath(path + d.fileName()));
    };
    finder.OnChDir = [&](const platform::Path& name, bool&) { announced.insert(tskPath(name)); };
    finder.SearchFolders() = {u"C:"};
    finder.Execute();
    // No README (no dot), no old.txt (1975), no huge.bin (5 GiB); the
    // junction is not entered, the symbolic link file is a file.
    EXPECT_EQ(added, (Names{"Docs/a.txt", "Docs/Sub/b.TXT", "Docs/Unicode \xC3\xA9t\xC3\xA9.txt",
                            "Docs/l.txt"}));
    // Once per walkable subfolder: the root has Docs and Empty, Docs has Sub,
    // Sub has Deeper; Empty and Deeper are never named.
    EXPECT_EQ(announced, (Names{"", "", "Docs", "Docs/Sub"}));
    EXPECT_FALSE(finder.Aborted());
}

TEST_F(NtfsWalk, ScannerSwitchesReachEveryEntryOnceAsFlsListsThem) {
    Names seen;
    finder.SetFileMask(u"*.*");
    finder.AdmitAllFiles();
    finder.ReportLinkFolders = true;
    finder.OnAddFile = [&](const platform::Path& path, const platform::FindData& d, bool&) {
        seen.insert(tskPath(path + d.fileName()));
    };
    finder.OnEnterFolder = [&](const platform::Path& name, bool&) { seen.insert(tskPath(name)); };
    finder.SearchFolders() = {std::u16string{volume.letter(), u':'}};
    finder.Execute();

    Names listed{""}; // fls names the root only for its streams
    std::uint64_t clusterBytes = 0;
    platform::DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(
        platform::currentPlatform().getDiskFreeSpace(u"C:\\", spc, bps, freeClusters, total));
    const std::uint64_t cluster = std::uint64_t(spc) * bps;
    for (const auto& e : fixtures::tskListing(volume.image())) {
        if (e.stream.empty()) {
            listed.insert(e.path);
            if (!e.isDirectory) {
                clusterBytes += (e.size + cluster - 1) / cluster * cluster;
            }
        }
    }
    EXPECT_EQ(seen, listed);
    EXPECT_EQ(finder.SizeOnDisk, static_cast<long double>(clusterBytes));
}

// Every file and folder the scanner's switches reach, as fls would name them.
Names walkAsTheScannerDoes(TFindFile& finder, const platform::Path& top) {
    Names seen;
    finder.SetFileMask(u"*.*");
    finder.AdmitAllFiles();
    finder.OnAddFile = [&](const platform::Path& path, const platform::FindData& d, bool&) {
        seen.insert(tskPath(path + d.fileName()));
    };
    finder.OnEnterFolder = [&](const platform::Path& name, bool&) { seen.insert(tskPath(name)); };
    finder.SearchFolders() = {top};
    finder.Execute();
    return seen;
}

using Skips = std::multiset<std::pair<std::string, std::string>>;

Skips takeSkips() {
    Skips skips;
    for (const auto& s : platform::takeSkippedEntries()) {
        skips.insert({platform::toUtf8(s.path), s.reason});
    }
    return skips;
}

// Index entries that give a folder a second name, leading back up the tree
// or sideways, as a damaged or crafted volume has them: each folder is walked
// once, under the name its own record carries, and every other entry is
// named. (Second names at every level would otherwise double the walk per
// level.)
TEST(NtfsWalkDamage, EntriesPointingAtTheFolderItselfOrAboveAreSkippedAndNamed) {
    fixtures::AttachedVolume volume(R"(
        dir Docs/Sub/Deeper
        file Docs/Sub/b.txt "b"
        file Docs/Sub/Deeper/c.txt "c"
        entry Docs/Sub "up" -> Docs
        entry Docs/Sub/Deeper "" -> Docs/Sub/Deeper
        entry Docs/Sub/Deeper "self" -> Docs/Sub/Deeper
        entry Docs/Sub/Deeper "top" -> Docs
        entry Docs "again" -> Docs/Sub
        entry Docs "twin" -> Docs/Sub/b.txt
    )");
    // The NTFS layer drops these entries before the walk sees them.
    const std::string nameless = "an entry with an empty, \".\" or \"..\" name is left out";
    const std::string second = "a second name for a folder (its record names it elsewhere)";
    const Skips skipped{
        {"C:\\Docs\\again", second},
        {"C:\\Docs\\Sub\\up", second},
        {"C:\\Docs\\Sub\\Deeper\\", nameless},
        {"C:\\Docs\\Sub\\Deeper\\self", second},
        {"C:\\Docs\\Sub\\Deeper\\top", second},
    };
    struct Case {
        const char16_t* top;
        Names seen;
        Skips skipped;
    };
    const Case cases[] = {
        {u"C:",
         {"", "Docs", "Docs/Sub", "Docs/Sub/Deeper", "Docs/Sub/b.txt", "Docs/Sub/Deeper/c.txt",
          "Docs/twin"},
         skipped},
        // Started below the root, the top folder is known by its own entry.
        {u"C:\\Docs",
         {"Docs", "Docs/Sub", "Docs/Sub/Deeper", "Docs/Sub/b.txt", "Docs/Sub/Deeper/c.txt",
          "Docs/twin"},
         skipped},
        {u"C:\\Docs\\Sub\\Deeper",
         {"Docs/Sub/Deeper", "Docs/Sub/Deeper/c.txt"},
         {{"C:\\Docs\\Sub\\Deeper\\", nameless},
          {"C:\\Docs\\Sub\\Deeper\\self", second},
          {"C:\\Docs\\Sub\\Deeper\\top", second}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.top));
        takeSkips();
        TFindFile finder;
        EXPECT_EQ(walkAsTheScannerDoes(finder, c.top), c.seen);
        EXPECT_EQ(takeSkips(), c.skipped);
        EXPECT_FALSE(finder.Aborted());
    }
}

// Real nesting beyond the walk's bounds: the deepest folders are left out
// and named, everything above them is walked.
TEST(NtfsWalkDamage, FoldersBeyondTheDepthAndPathBoundsAreSkippedAndNamed) {
    const std::size_t depth = TSearchThread::MaxFolderDepth;
    const std::string longName(255, 'n');
    // 128 levels of 255 characters reach 32,768 characters with "C:".
    const std::size_t longLevels = TSearchThread::MaxPathLength / 256 + 1;
    struct Case {
        std::string name;
        std::size_t levels;
        std::size_t walkedLevels;
        std::string reason;
    };
    const Case cases[] = {
        {"d", depth + 2, depth,
         "folders nested more than " + std::to_string(depth) + " levels deep"},
        {longName, longLevels, longLevels - 1,
         "a path longer than " + std::to_string(TSearchThread::MaxPathLength) + " characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string path;
        for (std::size_t i = 0; i < c.levels; ++i) {
            path += (i ? "/" : "") + c.name;
        }
        fixtures::AttachedVolume volume("size 16M\ndir " + path + "\nfile " + path + "/f \"x\"\n");
        takeSkips();
        TFindFile finder;
        const Names seen = walkAsTheScannerDoes(finder, u"C:");
        // The root and every folder down to the deepest one walked.
        EXPECT_EQ(seen.size(), c.walkedLevels + 1);
        std::string skipped = "C:";
        for (std::size_t i = 0; i <= c.walkedLevels; ++i) {
            skipped += "\\" + c.name;
        }
        EXPECT_EQ(takeSkips(), (Skips{{skipped, c.reason}}));
        EXPECT_FALSE(finder.Aborted());
    }
}

} // namespace
} // namespace tarnwick
