// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "attached_volume.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/engine/volume_queries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/search/find_file.h"
#include "volume_checks.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Records what one scan reported. rows holds one "file|stream|size" entry per stream; folders and
// percents hold one entry per progress event, in order.
struct Reported {
    std::vector<std::string> rows; // "file|stream|size"
    std::vector<std::string> folders;
    std::vector<int> percents;
};

// Installs both callbacks, runs the scan, and returns what it recorded. Execute returns only after
// the walk is done, so r is complete when it is returned.
Reported scan(TStreamScanner& scanner) {
    Reported r;
    // For example, a one-byte stream "nodot" on C:\README becomes "C:\\README|nodot|1".
    scanner.OnStreamFound = [&](const std::u16string& file, TADSObject s) {
        r.rows.push_back(platform::toUtf8(file) + "|" + platform::toUtf8(s.Name) + "|" +
                         std::to_string(s.Size));
    };
    scanner.OnProgress = [&](const std::u16string& folder, std::uint8_t percent) {
        r.folders.push_back(platform::toUtf8(folder));
        r.percents.push_back(percent);
    };
    scanner.Execute();
    return r;
}

// Requires exactly one match, so a stream reported twice fails the check just as a missing one
// does.
bool has(const Reported& r, const std::string& row) {
    return std::count(r.rows.begin(), r.rows.end(), row) == 1;
}

// The volume includes a stream on the root, timestamps far in the past and future, a 5 GB sparse
// file, folders with their own streams, and a junction back to Parent. The junction has a stream
// of its own.
TEST(StreamScanner, ExaminesEveryFileAndFolderExactlyOnce) {
    fixtures::AttachedVolume vol(R"(
size 128M
stream :root.note "r"
stream README:nodot "1"
stream old.txt:s "2"
times old.txt created=1975-01-01T00:00:00Z modified=1975-01-01T00:00:00Z accessed=1975-01-01T00:00:00Z
stream future.txt:s "3"
times future.txt modified=2101-06-01T00:00:00Z
file huge.vhd size=5G sparse
stream huge.vhd:s "4"
dir Parent
dir Leaf
stream Parent:own "5"
stream Parent/A:s "6"
dir Parent/B
dir Parent/C
stream Leaf:own "7"
junction Link -> C:\Parent
stream Link:on.link "8"
)");
    TStreamScanner scanner;
    scanner.ScanDrives = u"C";
    const Reported r = scan(scanner);
    // The root's stream is reported with the file name "C:", without a trailing backslash.
    for (const char* row : {"C:|root.note|1", "C:\\README|nodot|1", "C:\\old.txt|s|1",
                            "C:\\future.txt|s|1", "C:\\huge.vhd|s|1", "C:\\Parent|own|1",
                            "C:\\Parent\\A|s|1", "C:\\Leaf|own|1", "C:\\Link|on.link|1"}) {
        EXPECT_TRUE(has(r, row)) << row;
    }
    EXPECT_EQ(r.rows.size(), 9u) << "the junction is not followed, no folder twice";
    // The four plain files (README, old.txt, future.txt, Parent\A), huge.vhd and the junction make
    // 6. Folders with streams are not counted as files.
    EXPECT_EQ(scanner.FilesScanned, 5 + 1) << "four files, huge.vhd, and the link itself";
    // Each folder once, the root first.
    EXPECT_EQ(r.folders.front(), "C:\\");
    // A set of the same size as the list means no folder was reported twice, which following the
    // junction into Parent would cause.
    EXPECT_EQ(std::set<std::string>(r.folders.begin(), r.folders.end()).size(), r.folders.size());
}

// With IgnoreSafeStreams on, the skipped streams are only.txt:Zone.Identifier,
// mixed.txt:Zone.Identifier and fav.txt:favicon.
TEST(StreamScanner, SafeStreamFilterIsExactAndSkipsOnlyTheSafeStream) {
    fixtures::AttachedVolume vol(R"(
stream only.txt:Zone.Identifier "z"
stream mixed.txt:a "1"
stream mixed.txt:Zone.Identifier "z"
stream mixed.txt:zz "2"
stream case.txt:zone.identifier "z"
stream "ctrl.txt:\x05SummaryInformation" "s"
stream fav.txt:favicon "f"
)");
    TStreamScanner scanner;
    scanner.ScanDrives = u"C";
    scanner.IgnoreSafeStreams = false;
    EXPECT_EQ(scan(scanner).rows.size(), 7u);

    scanner.IgnoreSafeStreams = true;
    const Reported r = scan(scanner);
    // The lower-case zone.identifier and the \x05 name are kept, so the filter matches exactly.
    // The list is compared in name order, which also holds the walk to that order.
    EXPECT_EQ(r.rows, (std::vector<std::string>{"C:\\case.txt|zone.identifier|1",
                                                "C:\\ctrl.txt|\x05SummaryInformation|1",
                                                "C:\\mixed.txt|a|1", "C:\\mixed.txt|zz|1"}));
}

// FoundFileReference and FoundProtectedReason are read inside OnStreamFound, so they describe the
// stream being reported. Only the WOF-marked file's WofCompressedData stream carries a reason.
TEST(StreamScanner, EachStreamComesWithItsFileReferenceAndWhyItIsProtected) {
    fixtures::TempVolume vol(R"(
stream sys.dll:WofCompressedData size=3000 random
stream sys.dll:Zone.Identifier "z"
stream plain.txt:WofCompressedData "x"
)");
    fixtures::markWofCompressed(vol.path(), "sys.dll");
    platform::detachAll();
    ASSERT_TRUE(platform::attachSource(vol.path().string()).ok);
    TStreamScanner scanner;
    scanner.ScanDrives = u"C";
    std::vector<std::string> rows;
    scanner.OnStreamFound = [&](const std::u16string& file, TADSObject s) {
        rows.push_back(platform::toUtf8(file) + ":" + platform::toUtf8(s.Name) + " " +
                       (scanner.FoundFileReference >> 48 != 0 ? "ref " : "noref ") +
                       scanner.FoundProtectedReason);
    };
    scanner.Execute();
    // Sorted because this test checks content, not walk order.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "C:\\plain.txt:WofCompressedData ref ",
                        "C:\\sys.dll:WofCompressedData ref holds the file's compressed contents",
                        "C:\\sys.dll:Zone.Identifier ref "}));
    platform::detachAll();
}

// C: is an NTFS image and D: is a host folder. Only C: is scanned, and TotalSize is C:'s used
// space in units of 10,000 bytes, rounded. For example, 3,215,360 used bytes gives 322.
TEST(StreamScanner, ScansOnlyNtfsDrivesAndMeasuresTheirUsedSpace) {
    fixtures::TempVolume image(
        "stream a.txt:s \"1\"\nfile Windows/System32/big.bin size=3M random");
    const fs::path host = image.directory() / "host";
    fs::create_directories(host);
    std::ofstream(host / "b.txt") << "x";
    platform::detachAll();
    ASSERT_TRUE(platform::attachSource(image.path().string()).ok);
    ASSERT_TRUE(platform::attachSource(host.string()).ok); // D:, not NTFS

    TStreamScanner scanner;
    scanner.ScanDrives = u"CD";
    Reported r = scan(scanner);
    EXPECT_EQ(r.rows, std::vector<std::string>{"C:\\a.txt|s|1"});
    const std::int64_t usedC = std::int64_t(std::nearbyint(GetDriveUsedSize(u'C') / 10000.0));
    EXPECT_EQ(scanner.TotalSize, usedC);
    EXPECT_EQ(scanner.Finder().SearchFolders(), std::vector<std::u16string>{u"C:"});
    // a.txt and big.bin.
    EXPECT_EQ(scanner.FilesScanned, 2);

    // A folder scan is measured against its whole volume, so it ends below 100%.
    scanner.ScanDrives.clear();
    scanner.ScanPath = u"C:\\Windows";
    r = scan(scanner);
    EXPECT_EQ(scanner.TotalSize, usedC);
    EXPECT_EQ(scanner.FilesScanned, 1) << "only the second scan's files";
    EXPECT_EQ(scanner.Finder().SearchFolders(), std::vector<std::u16string>{u"C:\\Windows"});
    ASSERT_FALSE(r.percents.empty());
    EXPECT_LT(r.percents.back(), 100);

    // Locations that are not NTFS start nothing.
    for (const std::u16string path : {u"", u"D:\\", u"\\\\server\\share"}) {
        scanner.ScanPath = path;
        int events = 0;
        scanner.OnScanStart = [&](TStreamScanner*) { ++events; };
        r = scan(scanner);
        EXPECT_EQ(events, 0);
        EXPECT_TRUE(r.rows.empty());
        EXPECT_EQ(scanner.TotalSize, 0);
        EXPECT_EQ(scanner.FilesScanned, 0);
    }
    platform::detachAll();
}

// The cases show the rule: percent is sizeOnDisk / (total × 100), with total in the same
// 10,000-byte units as TotalSize. Halves round to the even neighbour (2.5 gives 2, 3.5 gives 4,
// 99.5 gives 100), results above 100 are clamped, and a total of 0 gives 0.
TEST(StreamScanner, PercentIsRoundedAndClamped) {
    struct Case {
        long double sizeOnDisk;
        std::int64_t total;
        int percent;
    };
    const Case cases[] = {
        {0, 100, 0},     {1e6, 0, 0},     {500000, 100, 50}, {25000, 100, 2},
        {35000, 100, 4}, {3e6, 100, 100}, {1e6, 100, 100},   {995000, 100, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TStreamScanner::PercentOf(c.sizeOnDisk, c.total), c.percent)
            << double(c.sizeOnDisk) << "/" << c.total;
    }
}

// The entry percent truncates rather than rounds (999 of 1000 gives 99), so it reaches 100 only
// once examined reaches total. Counts past the total are clamped, and a total of 0 gives 0.
TEST(StreamScanner, PercentOfEntriesRisesToAHundredOnlyAtTheEnd) {
    const std::tuple<std::uint64_t, std::uint64_t, int> cases[] = {
        {0, 100, 0},     {1, 100, 1},     {50, 100, 50}, {99, 100, 99},
        {100, 100, 100}, {250, 100, 100}, {5, 0, 0},     {999, 1000, 99},
    };
    for (const auto& [examined, total, percent] : cases) {
        EXPECT_EQ(TStreamScanner::PercentOfEntries(examined, total), percent)
            << examined << "/" << total;
    }
}

// 2000 files in 20 folders. TotalEntries counts those 2020 plus the root and system files, hence
// the 64-entry margin.
TEST(StreamScanner, ProgressFollowsTheEntriesExaminedNotTheSpaceUsed) {
    // Many small resident files: their cluster-rounded sizes once outran the
    // volume's used space long before the walk was done.
    std::string description = "size 64M\n";
    for (int i = 0; i < 2000; ++i)
        description += "file d" + std::to_string(i / 100) + "/f" + std::to_string(i) + " \"x\"\n";
    fixtures::AttachedVolume vol(description);
    TStreamScanner scanner;
    scanner.ScanDrives = u"C";
    std::vector<int> percents;
    scanner.OnProgress = [&](const std::u16string&, std::uint8_t percent) {
        percents.push_back(percent);
    };
    scanner.Execute();
    EXPECT_GE(scanner.TotalEntries, 2020u);
    EXPECT_LE(scanner.TotalEntries, 2020u + 64u) << "files, folders and the system files";
    ASSERT_GE(percents.size(), 20u);
    // Progress never moves backwards, is near the middle halfway through the events, and is still
    // below 100 one event before the end.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    const int middle = percents[percents.size() / 2];
    EXPECT_GE(middle, 30);
    EXPECT_LE(middle, 70);
    EXPECT_LT(percents[percents.size() - 2], 100) << "not full before the end";
    platform::detachAll();
}

// Abort is queued on the event loop after the tenth stream. The test relies on the walk giving the
// event loop a turn while it runs, which the 1 ms pause per stream makes likely.
TEST(StreamScanner, AbortFromTheEventLoopStopsTheScan) {
    std::string description = "size 64M\n";
    for (int i = 0; i < 400; ++i) {
        description +=
            "stream d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ":s \"x\"\n";
    }
    fixtures::AttachedVolume vol(description);
    TStreamScanner scanner;
    scanner.ScanDrives = u"C";
    int found = 0;
    scanner.OnStreamFound = [&](const std::u16string&, TADSObject) {
        if (++found == 10) {
            // As a Stop button would: from the event loop, not from inside the event.
            QTimer::singleShot(0, [&] { scanner.Abort(); });
        }
        if (found >= 10) {
            // Slow enough that the finder goes back to the event loop soon.
            QThread::msleep(1);
        }
    };
    scanner.Execute();
    EXPECT_TRUE(scanner.Finder().Aborted());
    EXPECT_GE(found, 10);
    // Fewer than all 400 streams were reported, so the abort took effect mid-walk.
    EXPECT_LT(found, 400);
}

// Every named stream the scanner reports must match The Sleuth Kit's listing of the same image,
// including sizes and non-ASCII names.
TEST(StreamScanner, WholeVolumeScanMatchesTheSleuthKit) {
    fixtures::AttachedVolume vol(R"(
size 64M
stream :root.note "r"
dir Docs
stream Docs:folder.note "f"
stream Docs/a.txt:Zone.Identifier "[ZoneTransfer]"
stream Docs/a.txt:x "12345"
stream Docs/Sub/b.bin:payload size=70000 random
stream "Docs/Sub/Отчёт.txt:заметка" "ru"
file Docs/plain.txt "no streams"
)");
    TStreamScanner scanner;
    scanner.ScanDrives = u"C";
    const Reported r = scan(scanner);
    std::multiset<std::string> ours(r.rows.begin(), r.rows.end());
    std::multiset<std::string> theirs;
    // Detached first, so the image is read only after the scanner has let it go.
    platform::detachAll();
    for (const auto& e : fixtures::tskListing(vol.image())) {
        // Entries without a stream name are skipped because the scanner reports only named
        // streams.
        if (e.stream.empty()) {
            continue;
        }
        // The root's empty path becomes "C:", and other paths become "C:\\" plus the path with '/'
        // turned into '\\', matching the scanner's row format.
        std::string file = "C:";
        if (!e.path.empty()) {
            file += "\\" + e.path;
            std::replace(file.begin(), file.end(), '/', '\\');
        }
        theirs.insert(file + "|" + e.stream + "|" + std::to_string(e.size));
    }
    EXPECT_EQ(ours, theirs);
}

} // namespace
} // namespace tarnwick
