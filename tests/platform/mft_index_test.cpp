// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <thread>

#include <sys/resource.h>

#include "image_damage.h"
#include "ntfs/folder_checks.h"
#include "ntfs/libntfs3g/cached_device.h"
#include "ntfs/libntfs3g/ntfs3g.h"
#include "ntfs/mft_index.h"
#include "ntfs/testing.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// Every entry of the volume as the layer shows it, in listing order: name,
// attributes, times, size, record, then each named stream with its size.
std::vector<std::string> rows(const Path& folder, const std::string& prefix = "", int depth = 0) {
    auto& p = currentPlatform();
    std::vector<std::string> out;
    std::vector<std::pair<Path, std::string>> subfolders;
    FindData data;
    const FindHandle h = p.findFirstFile(folder + u"*.*", data);
    if (h == InvalidFindHandle) {
        return out;
    }
    do {
        const std::u16string name = data.fileName();
        if (name == u"." || name == u"..") {
            continue;
        }
        std::ostringstream row;
        row << prefix << toUtf8(name) << " a=" << data.dwFileAttributes
            << " c=" << data.ftCreationTime.value() << " w=" << data.ftLastWriteTime.value()
            << " r=" << data.ftLastAccessTime.value() << " s=" << data.fileSize()
            << " id=" << data.fileId;
        TADSObjectArray streams;
        TFileADS(folder + name).EnumStreams(streams);
        for (const auto& s : streams) {
            row << " :" << toUtf8(s.Name) << "=" << s.Size;
        }
        out.push_back(row.str());
        if (data.isDirectory()) {
            subfolders.emplace_back(folder + name + u"\\", prefix + toUtf8(name) + "/");
        }
    } while (p.findNextFile(h, data));
    p.findClose(h);
    for (const auto& [sub, subPrefix] : subfolders) {
        if (depth > 32) {
            ADD_FAILURE() << "a folder below itself: " << subPrefix;
            break;
        }
        for (auto& row : rows(sub, subPrefix, depth + 1)) {
            out.push_back(std::move(row));
        }
    }
    return out;
}

std::vector<std::string> rootStreams() {
    std::vector<std::string> out;
    TADSObjectArray streams;
    TFileADS(u"C:\\").EnumStreams(streams);
    for (const auto& s : streams) {
        out.push_back(toUtf8(s.Name) + "=" + std::to_string(s.Size));
    }
    return out;
}

struct View {
    std::vector<std::string> rows;
    std::vector<std::string> rootStreams;
    std::vector<std::string> skipped;
};

View viewOf(const fs::path& image, bool indexed) {
    ntfs::testing::useMftIndex(indexed);
    detachAll();
    takeSkippedEntries();
    View view;
    const auto attached = attachSource(image.string());
    EXPECT_TRUE(attached.ok) << attached.error;
    view.rows = rows(u"C:\\");
    view.rootStreams = rootStreams();
    for (const auto& s : takeSkippedEntries()) {
        view.skipped.push_back(toUtf8(s.path) + ": " + s.reason);
    }
    detachAll();
    ntfs::testing::useMftIndex(true);
    return view;
}

bool hasRow(const std::vector<std::string>& rows, const std::string& start) {
    for (const auto& r : rows) {
        if (r.rfind(start, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string manyStreams(const std::string& file = "Docs/many.bin") {
    std::string d;
    for (int i = 0; i < 90; ++i) {
        // Mixed case, so that the order of the pieces is tested too.
        d += "stream " + file + ":" + std::string(i % 3 ? "s" : "S") + std::to_string(i * 7 % 90) +
             " size=" + std::to_string(i * 13) + "\n";
    }
    return d;
}

const std::string tree = R"(
size 64M
file Docs/report.txt "hello world\r\n"
stream Docs/report.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream Docs:folder.note "on a folder"
stream :root.note "on the root"
stream Docs/big.vhd:payload size=20M sparse "head"
file Docs/a.txt "lower"
file Docs/A.txt "upper"
file Docs/b.TXT "b"
file "Docs/名前.txt" "unicode"
file "Docs/Ärger.txt" "umlaut"
file Docs/_under "u"
file Docs/zeta "z"
stream Docs/gone.txt:old "deleted later"
file Docs/Sub/Deeper/data.bin size=70000 random seed=4
dir EmptyFolder
attrs Docs/report.txt hidden readonly
times Docs/a.txt created=1975-06-01T12:00:00Z modified=2101-01-01 accessed=2001-01-01
)" + manyStreams();

TEST(MftIndex, ListsTheSameRowsAsTheFolderWalk) {
    fixtures::TempVolume vol(tree);
    fixtures::addHardLink(vol.path(), "Docs/report.txt", {u"Links"}, u"second name.txt");
    fixtures::addHardLink(vol.path(), "Docs/report.txt", {u"Docs"}, u"third.txt");
    fixtures::deleteFile(vol.path(), {u"Docs"}, u"gone.txt");

    const View walked = viewOf(vol.path(), false);
    const View indexed = viewOf(vol.path(), true);
    EXPECT_EQ(indexed.rows, walked.rows);
    EXPECT_EQ(indexed.rootStreams, walked.rootStreams);
    EXPECT_EQ(indexed.skipped, walked.skipped);

    EXPECT_TRUE(hasRow(indexed.rows, "Links/second name.txt "));
    EXPECT_TRUE(hasRow(indexed.rows, "Docs/third.txt "));
    EXPECT_FALSE(hasRow(indexed.rows, "Docs/gone.txt"));
    EXPECT_EQ(indexed.rootStreams, std::vector<std::string>{"root.note=11"});
    std::size_t manyCount = 0;
    for (const auto& r : indexed.rows) {
        if (r.rfind("Docs/many.bin ", 0) == 0) {
            manyCount = std::size_t(std::count(r.begin(), r.end(), ':'));
        }
    }
    EXPECT_EQ(manyCount, 90u) << "the streams in the extension records";
    for (const auto& r : indexed.rows) {
        EXPECT_NE(r[0], '$') << r;
    }
}

// A walk lists the next folder on its thread while the files of the last
// one are looked up on another: both read the index at once, each from its
// own place in it.
TEST(MftIndex, TwoThreadsReadTheIndexAtOnce) {
    // The same names in every folder, each file with its own size and
    // streams: a lookup answered from the other thread's folder shows.
    std::string description = "size 32M\n";
    for (int folder = 0; folder < 12; ++folder) {
        for (int file = 0; file < 24; ++file) {
            const std::string path =
                "F" + std::to_string(folder) + "/same" + std::to_string(file) + ".txt";
            description += "file " + path + " size=" + std::to_string(folder * 100 + file) + "\n";
            if ((folder + file) % 3 == 0) {
                description += "stream " + path + ":s" + std::to_string(folder) +
                               " size=" + std::to_string(file + 1) + "\n";
            }
        }
    }
    fixtures::TempVolume vol(description);
    const View alone = viewOf(vol.path(), true);
    ntfs::testing::useMftIndex(true);
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    std::vector<std::string> first, second;
    for (int round = 0; round < 20; ++round) {
        std::thread other([&] { second = rows(u"C:\\"); });
        first = rows(u"C:\\");
        other.join();
        ASSERT_EQ(first, alone.rows) << "round " << round;
        ASSERT_EQ(second, alone.rows) << "round " << round;
    }
    detachAll();
}

TEST(MftIndex, LookupsTakeTheExactNameFirst) {
    fixtures::TempVolume vol(tree);
    ntfs::testing::useMftIndex(true);
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    ASSERT_FALSE(rows(u"C:\\").empty()); // the first listing builds the index
    ntfs::testing::useMftIndex(false);   // the attached volume keeps its index
    auto& p = currentPlatform();
    std::vector<std::uint8_t> content;
    for (const auto& [path, expected] : std::vector<std::pair<Path, std::string>>{
             {u"C:\\Docs\\a.txt", "lower"},
             {u"C:\\Docs\\A.txt", "upper"},
             {u"C:\\docs\\B.txt", "b"},
             {u"C:\\DOCS\\ärger.TXT", "umlaut"},
         }) {
        content.clear();
        ASSERT_TRUE(TFileADS(path).ReadStream(u"", content, 100)) << toUtf8(path);
        EXPECT_EQ(std::string(content.begin(), content.end()), expected) << toUtf8(path);
    }
    EXPECT_TRUE(p.directoryExists(u"c:\\docs\\sub\\deeper"));
    EXPECT_FALSE(p.directoryExists(u"C:\\Docs\\a.txt"));
    detachAll();
    ntfs::testing::useMftIndex(true);
}

TEST(MftIndex, ADeleteDropsTheIndex) {
    fixtures::TempVolume vol(tree);
    ntfs::testing::useMftIndex(true);
    // A thread checking folders ahead holds a mount of its own: the delete
    // must not meet it.
    ntfs::testing::checkFoldersAhead(1);
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    const auto before = rows(u"C:\\");
    ASSERT_TRUE(hasRow(before, "Docs/report.txt a="));
    ASSERT_TRUE(TFileADS(u"C:\\Docs\\report.txt").DeleteStream(u"Zone.Identifier"));
    ASSERT_TRUE(TFileADS(u"C:\\").DeleteStream(u"root.note"));
    EXPECT_TRUE(rootStreams().empty());
    TADSObjectArray streams;
    TFileADS(u"C:\\Docs\\report.txt").EnumStreams(streams);
    EXPECT_TRUE(streams.empty());
    const auto after = rows(u"C:\\");
    detachAll();
    ntfs::testing::checkFoldersAhead(0);
    EXPECT_EQ(after, viewOf(vol.path(), false).rows);
    EXPECT_NE(after, before);
}

// Directory indexes that list what no file record says (a nameless entry, a
// second name for a folder): those folders are
// walked, so the rows and the damage named are the walk's own.
TEST(MftIndex, FoldersWhoseDirectoryIndexDisagreesAreWalked) {
    for (const char* description : {
             "file Docs/Sub/a.txt \"a\"\nstream Docs/Sub/a.txt:s \"x\"\n"
             "entry Docs/Sub \"\" -> Docs/Sub\n",
             "file Docs/Sub/a.txt \"a\"\nfile Other/o.txt \"o\"\nentry Docs \"again\" -> Other\n",
         }) {
        fixtures::TempVolume vol(description);
        const View walked = viewOf(vol.path(), false);
        // Checked as the walk gets there, and by a thread ahead of it.
        for (const int ahead : {-1, 1}) {
            ntfs::testing::checkFoldersAhead(ahead);
            const View indexed = viewOf(vol.path(), true);
            EXPECT_TRUE(hasRow(indexed.rows, "Docs/Sub/a.txt ")) << description;
            EXPECT_EQ(indexed.rows, walked.rows) << description << ahead;
            EXPECT_EQ(indexed.skipped, walked.skipped) << description << ahead;
        }
        ntfs::testing::checkFoldersAhead(0);
    }
}

// The thread that checks folders ahead of the walk gives each folder the
// verdict the walk's own check gives.
TEST(MftIndex, FoldersCheckedAheadGetTheWalksVerdict) {
    fixtures::TempVolume vol("file Docs/Sub/a.txt \"a\"\nfile Other/o.txt \"o\"\n"
                             "dir Docs/Sub/Deeper/Deepest\nentry Docs \"again\" -> Other\n");
    ntfs_log_set_handler(ntfs_log_handler_null);
    // Built in parts that read for themselves, as a scan builds it: the
    // thread checking ahead then reads the folders' records from the
    // build's copies.
    ntfs_volume* ntfs = ntfs::mountReadOnlyCached(fs::absolute(vol.path()).string());
    ASSERT_NE(ntfs, nullptr);
    ntfs::MftIndex::RecordCopies copies;
    const auto index = ntfs::MftIndex::build(ntfs, 2, &copies);
    ASSERT_NE(index, nullptr);
    EXPECT_GE(copies.offsets.size(), 6u);
    sources::SourceSpec source;
    source.hostPath = fs::absolute(vol.path()).string();
    ntfs::FolderChecks ahead(source, ntfs::FolderChecks::AheadWhen::Always, index->recordSlots());
    ahead.start(*index, std::move(copies));
    ahead.finishAhead();
    std::mutex volumeCalls;
    std::size_t folders = 0, differing = 0;
    std::vector<std::uint32_t> pending{index->rootLink()};
    while (!pending.empty()) {
        const std::uint32_t link = pending.back();
        pending.pop_back();
        const bool expected = ntfs::directoryIndexAgrees(ntfs, *index, link);
        EXPECT_EQ(ahead.agrees(ntfs, link, volumeCalls), expected)
            << toUtf8(std::u16string(index->name(link)));
        ++folders;
        differing += expected ? 0 : 1;
        const auto [begin, end] = index->children(link);
        for (const std::uint32_t* child = begin; child != end; ++child) {
            if (index->isDirectory(*child)) {
                pending.push_back(*child);
            }
        }
    }
    EXPECT_EQ(folders, 6u);
    EXPECT_EQ(differing, 1u) << "Docs lists Other a second time";
    ntfs_umount(ntfs, FALSE);
}

// The first record of the $MFT that record 0 does not map, from istat's
// view of its attribute list ("Type: 128-N  MFT Entry: E  VCN: V" with E
// not 0); 0 when every $DATA extent of the $MFT lies in record 0.
std::uint64_t firstRecordMappedElsewhere(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    unsigned char boot[512] = {};
    in.read(reinterpret_cast<char*>(boot), sizeof boot);
    const std::uint64_t cluster = std::uint64_t(boot[0x0B] | boot[0x0C] << 8) * boot[0x0D];
    std::istringstream report(fixtures::istatReport(image, 0));
    std::string line;
    std::uint64_t first = 0;
    while (std::getline(report, line)) {
        const auto entry = line.find("MFT Entry: ");
        const auto vcn = line.find("VCN: ");
        if (line.rfind("Type: 128-", 0) != 0 || entry == std::string::npos ||
            vcn == std::string::npos || std::stoull(line.substr(entry + 11)) == 0) {
            continue;
        }
        const std::uint64_t record = std::stoull(line.substr(vcn + 5)) * cluster / 1024;
        first = first == 0 ? record : std::min(first, record);
    }
    return first;
}

// Whether each folder's rows come in NTFS collation order (upper-cased
// names; enough for ASCII names).
bool inCollationOrder(const std::vector<std::string>& rows) {
    std::map<std::string, std::string> lastInFolder;
    for (const auto& r : rows) {
        std::string path = r.substr(0, r.find(" a="));
        const auto slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
        std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        for (char& c : name) {
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        auto& last = lastInFolder[folder];
        if (!last.empty() && name < last) {
            ADD_FAILURE() << path << " after " << last;
            return false;
        }
        last = name;
    }
    return true;
}

// A $MFT in so many pieces that record 0 cannot map them all: its attribute
// list names an extension record that maps the last file records.
TEST(MftIndex, ReadsAnMftWhoseRunsNeedAnAttributeList) {
    fixtures::TempVolume vol(R"(
size 12M
mft fragmented
file Docs/report.txt "hello"
stream Docs/report.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream Docs:folder.note "on a folder"
stream :root.note "on the root"
)");
    const std::string report = fixtures::istatReport(vol.path(), 0);
    ASSERT_NE(report.find("$ATTRIBUTE_LIST"), std::string::npos) << report;
    const std::uint64_t extensionMapped = firstRecordMappedElsewhere(vol.path());
    ASSERT_GT(extensionMapped, 16u) << report;
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");

    const View walked = viewOf(vol.path(), false);
    const View indexed = viewOf(vol.path(), true);
    // Hundreds of entries in one folder, in several index blocks: both give
    // them in name order.
    EXPECT_EQ(indexed.rows, walked.rows);
    EXPECT_TRUE(inCollationOrder(indexed.rows));
    EXPECT_EQ(indexed.rootStreams, walked.rootStreams);
    EXPECT_EQ(indexed.skipped, walked.skipped);
    EXPECT_TRUE(indexed.skipped.empty());

    // Every file, folder and stream The Sleuth Kit finds is a row.
    std::map<std::string, std::string> byPath;
    for (const auto& r : indexed.rows) {
        byPath[r.substr(0, r.find(" a="))] = r;
    }
    std::size_t entries = 0, streams = 0, beyond = 0;
    for (const auto& e : fixtures::tskListing(vol.path())) {
        if (e.path.empty()) {
            const std::string stream = e.stream + "=" + std::to_string(e.size);
            EXPECT_TRUE(e.stream.empty() ||
                        std::find(indexed.rootStreams.begin(), indexed.rootStreams.end(), stream) !=
                            indexed.rootStreams.end())
                << stream;
            continue;
        }
        if (e.path[0] == '$') {
            // fls shows the $MFT's extension record (it carries a name, $MFT
            // in the root) as a file; it is none.
            EXPECT_EQ(byPath.count(e.path), 0u) << e.path;
            continue;
        }
        const auto row = byPath.find(e.path);
        if (row == byPath.end()) {
            ADD_FAILURE() << "not listed: " << e.path;
            continue;
        }
        if (e.stream.empty()) {
            ++entries;
            beyond += e.inode >= extensionMapped ? 1 : 0;
        } else {
            ++streams;
            EXPECT_NE(row->second.find(" :" + e.stream + "=" + std::to_string(e.size)),
                      std::string::npos)
                << row->second << " lacks " << e.stream;
        }
    }
    EXPECT_EQ(entries, indexed.rows.size());
    EXPECT_GT(entries, 600u);
    EXPECT_GE(streams, 16u);
    EXPECT_GE(beyond, 8u) << "files in records only the extension record maps";
}

// The $MFT's byte offset in the image: the boot sector's cluster number
// times the cluster size (a fresh image keeps its first records together).
std::uint64_t mftOffset(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    unsigned char boot[512] = {};
    in.read(reinterpret_cast<char*>(boot), sizeof boot);
    const std::uint64_t sectorSize = boot[0x0B] | boot[0x0C] << 8;
    const std::uint64_t cluster = sectorSize * boot[0x0D];
    std::uint64_t lcn = 0;
    std::memcpy(&lcn, boot + 0x30, sizeof lcn);
    return lcn * cluster;
}

void patch(const fs::path& image, std::uint64_t offset, const std::string& bytes) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(MftIndex, DamagedRecordsAreLeftOutAndNamed) {
    fixtures::TempVolume vol(R"(
file keep.txt "k"
file torn.txt "t"
file overrun.txt "o"
file nostd.txt "n"
stream keep.txt:s "stream"
)");
    const View clean = viewOf(vol.path(), true);
    std::map<std::string, std::uint64_t> ids;
    for (const auto& r : clean.rows) {
        // The record number; the sequence number sits above its 48 bits.
        ids[r.substr(0, r.find(' '))] =
            std::stoull(r.substr(r.find(" id=") + 4)) & 0xFFFFFFFFFFFFull;
    }
    const std::uint64_t mft = mftOffset(vol.path());
    // A torn write: the end of the second sector no longer carries the
    // update sequence number.
    patch(vol.path(), mft + ids["torn.txt"] * 1024 + 1022, std::string("\xAB\xCD", 2));
    // An attribute whose length runs past the record.
    patch(vol.path(), mft + ids["overrun.txt"] * 1024 + 0x38 + 4,
          std::string("\xF0\xFF\x00\x00", 4));
    // The standard information's type changed to one nobody reads.
    patch(vol.path(), mft + ids["nostd.txt"] * 1024 + 0x38, std::string("\x60\x00\x00\x00", 4));

    const View indexed = viewOf(vol.path(), true);
    ASSERT_EQ(indexed.rows.size(), 1u);
    EXPECT_TRUE(hasRow(indexed.rows, "keep.txt ")) << indexed.rows[0];
    const View walked = viewOf(vol.path(), false);
    EXPECT_EQ(indexed.rows, walked.rows);
    EXPECT_EQ(indexed.skipped, walked.skipped);
    std::string skipped;
    for (const auto& s : indexed.skipped) {
        skipped += s + "\n";
    }
    // The root's directory index still lists them, so the root is walked and
    // each is named by its path, as without the index.
    for (const char* name : {"torn.txt", "overrun.txt", "nostd.txt"}) {
        EXPECT_NE(skipped.find(std::string("\\") + name + ": its file record cannot be read"),
                  std::string::npos)
            << name << " in\n"
            << skipped;
    }
}

// The $MFT's size fields (and their mirror) claim 2^28 records of a 64 MiB
// volume: the index is built from the records that lie on the volume, in
// memory for those, and both readings name the claim.
TEST(MftIndex, ASizeClaimBeyondTheVolumeIsNamedAndCostsNothing) {
    fixtures::TempVolume vol(tree);
    const View clean = viewOf(vol.path(), false);
    fixtures::patchAttribute(vol.path(), 0, 0x80, false, [](std::span<std::uint8_t> a) {
        const std::uint64_t bytes = std::uint64_t(1) << 38; // 2^28 records of 1 KiB
        // Data and initialized size; the mount refuses an allocated size its
        // runlist does not cover.
        for (const std::size_t at : {0x30, 0x38}) {
            std::memcpy(&a[at], &bytes, sizeof bytes);
        }
    });
    fixtures::mirrorMftRecords(vol.path());

    ntfs_log_set_handler(ntfs_log_handler_null);
    ntfs_volume* ntfs = ntfs_mount(vol.path().c_str(), NTFS_MNT_RDONLY);
    ASSERT_NE(ntfs, nullptr);
    const auto extent = ntfs::mftExtent(ntfs);
    EXPECT_EQ(extent.claimed, std::uint64_t(1) << 28);
    EXPECT_LT(extent.onVolume, 4096u);
    const auto index = ntfs::MftIndex::build(ntfs, 1);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->recordCount(), extent.onVolume);
    EXPECT_LT(index->memoryBytes(), std::size_t(1) << 20);
    ntfs_umount(ntfs, FALSE);

    const View walked = viewOf(vol.path(), false);
    const View indexed = viewOf(vol.path(), true);
    EXPECT_EQ(walked.rows, clean.rows);
    EXPECT_EQ(indexed.rows, clean.rows);
    EXPECT_EQ(indexed.skipped, walked.skipped);
    ASSERT_EQ(indexed.skipped.size(), 1u);
    EXPECT_EQ(indexed.skipped[0].rfind("C:\\: the $MFT claims 268435456 file records, only ", 0),
              0u)
        << indexed.skipped[0];
    // A build sized by the claim touched 1 GiB for its record map alone.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 300L * 1024) << "KiB at most";
}

// Random damage to the user records of a small image: every walk ends, none
// crashes, and the index and the walk show the same rows and name the same
// damage.
TEST(MftIndex, SurvivesRandomDamageToItsRecords) {
    fixtures::TempVolume vol(R"(
size 16M
file a/b/c.txt "c"
stream a/b:folder "f"
stream a/b/c.txt:s1 "one"
file a/d.txt "d"
)" + manyStreams());
    fixtures::addHardLink(vol.path(), "a/d.txt", {u"a", u"b"}, u"d2.txt");
    const std::uint64_t mft = mftOffset(vol.path());
    std::mt19937 random(20261215);
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t at = mft + 16 * 1024 + random() % (24 * 1024);
            patch(vol.path(), at, std::string(1, char(random())));
        }
        const View indexed = viewOf(vol.path(), true); // fails on a folder below itself
        const View walked = viewOf(vol.path(), false);
        EXPECT_EQ(indexed.rows, walked.rows) << "round " << round;
        EXPECT_EQ(indexed.rootStreams, walked.rootStreams) << "round " << round;
        EXPECT_EQ(indexed.skipped, walked.skipped) << "round " << round;
    }
}

// Everything the index holds, folder by folder from the root: each link's
// name, reference, listing fields and streams, and the damaged records.
// `ownReads`: mounted through the caching device, whose source each part of
// the parse opens again to read from.
std::vector<std::string> describe(const fs::path& image, unsigned parts, bool ownReads = false) {
    std::vector<std::string> out;
    ntfs_volume* vol = ownReads ? ntfs::mountReadOnlyCached(fs::absolute(image).string())
                                : ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
    if (!vol) {
        ADD_FAILURE() << image << " cannot be mounted";
        return out;
    }
    const auto index = ntfs::MftIndex::build(vol, parts);
    if (!index) {
        out.push_back("no index");
        ntfs_umount(vol, FALSE);
        return out;
    }
    std::vector<std::pair<std::uint32_t, std::string>> folders{{index->rootLink(), ""}};
    for (std::size_t i = 0; i < folders.size() && i < 10000; ++i) {
        const auto [folder, path] = folders[i];
        const auto [begin, end] = index->children(folder);
        for (const std::uint32_t* child = begin; child != end; ++child) {
            const std::string name = path + "/" + toUtf8(std::u16string(index->name(*child)));
            platform::DirEntry entry;
            index->fill(*child, entry);
            platform::FileStreams streams;
            index->fillStreams(*child, streams);
            std::ostringstream row;
            row << name << " ref=" << std::hex << index->reference(*child) << std::dec
                << " a=" << entry.attributes << " c=" << entry.created.value()
                << " w=" << entry.written.value() << " s=" << entry.size;
            for (const auto& s : streams.streams) {
                row << " :" << toUtf8(s.name) << "=" << s.size;
            }
            out.push_back(row.str());
            if (index->isDirectory(*child)) {
                folders.emplace_back(*child, name);
            }
        }
    }
    for (const auto& d : index->damaged()) {
        out.push_back("damaged " + std::to_string(d.record) + ": " + d.why);
    }
    ntfs_umount(vol, FALSE);
    return out;
}

// Random bytes of the file records after the first 16 overwritten.
void flipBytesPastTheSystemRecords(const fs::path& image, unsigned seed) {
    const std::uint64_t mft = mftOffset(image);
    std::mt19937 random(seed);
    for (int i = 0; i < 24; ++i) {
        patch(image, mft + 16 * 1024 + random() % (32 * 1024), std::string(1, char(random())));
    }
}

// The build keeps the folders' records as it read them, for the thread that
// checks folders ahead of a walk: each copy must be the volume's own bytes
// where it says they lie, also where the $MFT is in pieces or damaged; and a
// mount serves from a copy only the reads that lie wholly inside it.
TEST(MftIndex, FolderRecordCopiesAreTheVolumesBytes) {
    fixtures::TempVolume fragmented(R"(
size 12M
mft fragmented
file Docs/Sub/report.txt "hello"
dir Empty
)");
    fixtures::TempVolume damaged(tree);
    flipBytesPastTheSystemRecords(damaged.path(), 1216);
    ntfs_log_set_handler(ntfs_log_handler_null);
    for (const fs::path& image : {fragmented.path(), damaged.path()}) {
        ntfs_volume* vol = ntfs::mountReadOnlyCached(fs::absolute(image).string());
        ASSERT_NE(vol, nullptr) << image;
        ntfs::MftIndex::RecordCopies copies;
        const auto index = ntfs::MftIndex::build(vol, 3, &copies);
        ASSERT_NE(index, nullptr) << image;
        ASSERT_EQ(copies.size, vol->mft_record_size);
        ASSERT_EQ(copies.pieces.size(), copies.offsets.size());
        EXPECT_GE(copies.offsets.size(), 4u) << image; // the root, $Extend and the folders
        EXPECT_TRUE(std::adjacent_find(copies.offsets.begin(), copies.offsets.end(),
                                       std::greater_equal<>()) == copies.offsets.end());
        std::ifstream in(image, std::ios::binary);
        std::string onDisk(copies.size, '\0');
        for (std::size_t i = 0; i < copies.offsets.size(); ++i) {
            in.seekg(std::streamoff(copies.offsets[i]));
            in.read(onDisk.data(), std::streamsize(onDisk.size()));
            EXPECT_EQ(std::memcmp(onDisk.data(), copies.pieces[i], copies.size), 0)
                << image << " copy " << i;
        }

        // Marked copies show which reads they serve.
        const std::uint64_t piece = copies.offsets.front();
        for (auto& stored : copies.storage) {
            std::fill(stored.begin(), stored.end(), 0xA5);
        }
        ntfs::serveFromCopies(vol, std::move(copies));
        const auto read = [&](std::uint64_t offset, std::size_t count) {
            std::string bytes(count, '\0');
            EXPECT_EQ(ntfs_pread(vol->dev, s64(offset), s64(count), bytes.data()), s64(count));
            return bytes;
        };
        const std::size_t size = vol->mft_record_size;
        EXPECT_EQ(read(piece, size), std::string(size, char(0xA5)));
        EXPECT_EQ(read(piece + 8, 16), std::string(16, char(0xA5)));
        const std::string across = read(piece + size - 8, 16);
        EXPECT_NE(across.substr(0, 8), std::string(8, char(0xA5))) << "read across the copy's end";
        ntfs_umount(vol, FALSE);
    }
}

// The $MFT is parsed by several threads at once on a large volume, each run
// of records into its own part. Split even a small one: names, extension
// records, hard links and damage that fall into different parts must give
// the index one pass gives.
TEST(MftIndex, ParsedInPartsItIsTheSameIndex) {
    // Two files whose streams fill extension records, far apart.
    fixtures::TempVolume plain(tree + manyStreams("Late/more.bin"));
    fixtures::addHardLink(plain.path(), "Docs/report.txt", {u"Links"}, u"second name.txt");
    fixtures::addHardLink(plain.path(), "Docs/many.bin", {u"Docs", u"Sub"}, u"many again.bin");
    fixtures::TempVolume fragmented(R"(
size 12M
mft fragmented
file Docs/report.txt "hello"
stream Docs/report.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
)");
    fixtures::TempVolume damaged(R"(
size 16M
file a/b/c.txt "c"
stream a/b/c.txt:s1 "one"
file a/d.txt "d"
)" + manyStreams());
    flipBytesPastTheSystemRecords(damaged.path(), 1215);
    ntfs_log_set_handler(ntfs_log_handler_null);
    for (const fs::path& image : {plain.path(), fragmented.path(), damaged.path()}) {
        const auto whole = describe(image, 1);
        EXPECT_GT(whole.size(), 3u) << image;
        for (const unsigned parts : {2u, 3u, 7u}) {
            EXPECT_EQ(describe(image, parts), whole) << image << " in " << parts << " parts";
            EXPECT_EQ(describe(image, parts, true), whole)
                << image << " in " << parts << " parts, each reading for itself";
        }
    }
    const auto rows = describe(plain.path(), 3);
    EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                           [](const std::string& r) {
                               return r.rfind("/Docs/Sub/many again.bin ", 0) == 0 &&
                                      std::count(r.begin(), r.end(), ':') ==
                                          91; // and the main stream
                           }),
              rows.end());
}

} // namespace
} // namespace tarnwick::platform
