// The walk over real NTFS images attached as drive letters: what the default
// criteria leave out, and that the switches for the stream scanner reach
// every file and folder exactly once, as The Sleuth Kit lists them.

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

#include "attached_volume.h"
#include "recorder.h"
#include "tarnwick/platform/platform.h"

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

} // namespace
} // namespace tarnwick
