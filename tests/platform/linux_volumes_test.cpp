// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sys/xattr.h>

#include "attached_volume.h"
#include "disk_images.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/md5.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into memory and returns its MD5 in hex, used to show that a file's bytes
// are unchanged.
std::string fileDigest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return MD5DigestToHex(MD5OfBytes(bytes));
}

// The folder path must end in a separator, since "*.*" is appended directly. A failed first call
// returns an empty list, which callers cannot tell from an empty folder.
std::vector<FindData> listFolder(const Path& folder) {
    auto& p = currentPlatform();
    std::vector<FindData> out;
    FindData data;
    FindHandle h = p.findFirstFile(folder + u"*.*", data);
    if (h == InvalidFindHandle) {
        return out;
    }
    do {
        out.push_back(data);
    } while (p.findNextFile(h, data));
    // The loop ends when findNextFile fails; checking NoMoreFiles tells a finished listing from
    // one cut short by an error.
    EXPECT_EQ(p.lastError(), error::NoMoreFiles);
    p.findClose(h);
    return out;
}

// Walks the whole volume through the layer: "path" or "path:stream" -> size.
void walk(const Path& folder, const std::string& prefix, std::map<std::string, std::uint64_t>& out,
          std::set<std::string>& folders) {
    // Keys use "/" between folders, the form fls prints, while the layer is addressed with
    // backslashes; the two prefixes grow together in the recursive call.
    for (const auto& entry : listFolder(folder)) {
        const std::u16string name = entry.fileName();
        // Skipping these keeps the walk from descending into the same or the parent folder without
        // end.
        if (name == u"." || name == u"..") {
            continue;
        }
        const std::string path = prefix + toUtf8(name);
        TADSObjectArray streams;
        // Streams are collected for folders too; a folder itself gets no size key, only an entry
        // in folders.
        TFileADS(folder + name).EnumStreams(streams);
        for (const auto& s : streams) {
            // Stream names come back without a leading colon, so one is added to form
            // "path:stream".
            out[path + ":" + toUtf8(s.Name)] = std::uint64_t(s.Size);
        }
        if (entry.isDirectory()) {
            folders.insert(path);
            walk(folder + name + u"\\", path + "/", out, folders);
        } else {
            out[path] = entry.fileSize();
        }
    }
}

// A tree the other tool reads in full.
const std::string plainTree = R"(
size 64M
file Docs/report.txt "hello world\r\n"
stream Docs/report.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream Docs/report.txt:x "12345"
stream Docs:folder.note "on a folder"
stream :root.note "on the root"
stream Docs/big.vhd:payload size=20M sparse "head"
stream Docs/Sub/empty.txt:empty.strm ""
file Docs/Sub/Deeper/data.bin size=70000 random seed=4
stream Docs/Sub/Deeper/data.bin:заметка size=5000 random
file "Docs/名前.txt" "unicode"
dir EmptyFolder
file Windows/System32/drivers/etc/hosts "127.0.0.1 localhost"
)";

// The same with what the other tool cannot show: a zero-byte stream whose
// name length is a multiple of four, and a sparse run longer than the volume
// (it drops the whole attribute).
const std::string richVolume = plainTree + R"(
stream Docs/huge.vhd:payload size=5G sparse "head"
stream Docs/Sub/empty.txt:empty.stream ""
)";

TEST(LinuxVolumes, WalkAndInventoryMatchTheSleuthKit) {
    // Only plainTree is used, because richVolume holds entries fls cannot show and the comparison
    // would report them as ours only.
    fixtures::AttachedVolume vol(plainTree);
    std::map<std::string, std::uint64_t> ours;
    std::set<std::string> ourFolders;
    // walk lists the root's children, not the root, so the root's own streams are added below
    // under keys starting with ":".
    walk(u"C:\\", "", ours, ourFolders);
    TADSObjectArray rootStreams;
    TFileADS(u"C:\\").EnumStreams(rootStreams);
    for (const auto& s : rootStreams) {
        ours[":" + toUtf8(s.Name)] = std::uint64_t(s.Size);
    }

    std::map<std::string, std::uint64_t> theirs;
    std::set<std::string> theirFolders;
    for (const auto& e : fixtures::tskListing(vol.image())) {
        // Main entries of folders go to the folder set; the root, with an empty path, is left out
        // because walk never records it. Folder streams fall through into theirs.
        if (e.isDirectory && e.stream.empty()) {
            if (!e.path.empty()) {
                theirFolders.insert(e.path);
            }
            continue;
        }
        theirs[e.stream.empty() ? e.path : e.path + ":" + e.stream] = e.size;
    }
    // Both directions are checked: each of ours must appear in fls with the same size, and each of
    // theirs must appear in ours.
    for (const auto& [key, size] : ours) {
        EXPECT_TRUE(theirs.count(key) && theirs.at(key) == size)
            << "only ours: " << key << " " << size;
    }
    for (const auto& [key, size] : theirs) {
        EXPECT_TRUE(ours.count(key)) << "only theirs: " << key << " " << size;
    }
    EXPECT_EQ(ourFolders, theirFolders);
    // The count guards against both sides missing the same entries: plainTree gives 6 main data
    // streams (big.vhd and empty.txt exist only through their streams, with size 0) and 7 named
    // streams.
    EXPECT_EQ(ours.size(), 13u);
}

TEST(LinuxVolumes, ListingLooksLikeTheSystemsOwn) {
    fixtures::AttachedVolume vol(R"(
file Docs/hidden.txt "h"
file Docs/plain.txt "p"
file Docs/huge.bin size=5G sparse
dir Docs/Sub
junction Docs/Link -> C:\Docs\Sub
attrs Docs/hidden.txt hidden system readonly
times Docs/plain.txt created=1975-06-01T12:00:00Z modified=2101-01-01T00:00:00Z accessed=1601-01-02T00:00:00Z
)");
    std::map<std::u16string, FindData> docs;
    std::vector<std::u16string> order;
    for (const auto& e : listFolder(u"C:\\Docs\\")) {
        docs[e.fileName()] = e;
        order.push_back(e.fileName());
    }
    ASSERT_GE(order.size(), 2u);
    // A non-root folder must list "." and ".." first, before any names.
    EXPECT_EQ(order[0], u".");
    EXPECT_EQ(order[1], u"..");
    // The root lists neither "." nor the NTFS metadata files whose names start with '$'.
    for (const auto& e : listFolder(u"C:\\")) {
        EXPECT_NE(e.fileName(), u".");
        EXPECT_NE(e.fileName()[0], u'$') << "metadata files stay hidden";
    }

    // The mask drops every other attribute bit, so the check holds whatever else is set.
    EXPECT_EQ(docs[u"hidden.txt"].dwFileAttributes & 0x7,
              attr::ReadOnly | attr::Hidden | attr::System);
    EXPECT_TRUE(docs[u"Sub"].isDirectory());
    EXPECT_EQ(docs[u"Link"].dwFileAttributes & (attr::Directory | attr::ReparsePoint),
              attr::Directory | attr::ReparsePoint);
    // 5 GiB is 0x140000000: the high 32 bits hold 1 and the low 32 bits 0x40000000. The nominal
    // size is reported, not the sparse allocation.
    EXPECT_EQ(docs[u"huge.bin"].nFileSizeHigh, 1u);
    EXPECT_EQ(docs[u"huge.bin"].nFileSizeLow, 0x40000000u);

    // 100-ns ticks since 1601.
    const auto ticks = [](std::int64_t unixSeconds) {
        // 11644473600 seconds separate 1601 from 1970; multiplying by 10^7 turns seconds into 100
        // ns ticks.
        return std::uint64_t((unixSeconds + 11644473600LL) * 10000000LL);
    };
    EXPECT_EQ(docs[u"plain.txt"].ftCreationTime.value(), ticks(170856000));
    EXPECT_EQ(docs[u"plain.txt"].ftLastWriteTime.value(), ticks(4133980800));
    // The 1601-01-02 access time is one day after the epoch: 86400 × 10^7 = 864000000000 ticks, so
    // times long before 1970 come through unchanged.
    EXPECT_EQ(docs[u"plain.txt"].ftLastAccessTime.value(), std::uint64_t(864000000000));

    auto& p = currentPlatform();
    EXPECT_TRUE(p.directoryExists(u"C:\\Docs\\Sub"));
    // Folder lookup ignores case and accepts a trailing backslash; a file, a missing name and an
    // unattached drive letter all answer false.
    EXPECT_TRUE(p.directoryExists(u"c:\\docs\\sub\\"));
    EXPECT_FALSE(p.directoryExists(u"C:\\Docs\\plain.txt"));
    EXPECT_FALSE(p.directoryExists(u"C:\\Nope"));
    EXPECT_FALSE(p.directoryExists(u"D:\\"));
}

TEST(LinuxVolumes, BackupImageCarriesHeadersNamesAndData) {
    fixtures::AttachedVolume vol(R"(
file f.txt "MAIN"
stream f.txt:x "12345"
)");
    auto& p = currentPlatform();
    // Opens with backup semantics and reads the whole backup stream in 7-byte pieces, so headers
    // and data are split across calls and must be resumed from the context.
    const auto backupImage = [&](const Path& path) {
        Handle h = p.createFile(path, access::GenericRead, share::Read | share::Write,
                                flags::BackupSemantics);
        EXPECT_NE(h, InvalidHandle);
        BackupContext context;
        std::string image;
        std::uint8_t buffer[7];
        DWORD got = 0;
        // Reading stops on failure or on a zero-byte read, the end of the stream.
        while (p.backupRead(h, buffer, sizeof buffer, got, false, true, context) && got > 0) {
            image.append(reinterpret_cast<char*>(buffer), got);
        }
        // A last call with the fifth argument true and no buffer ends the sequence; afterwards the
        // context must hold no state.
        p.backupRead(h, nullptr, 0, got, true, false, context);
        p.closeHandle(h);
        EXPECT_EQ(context.state, nullptr);
        return image;
    };

    // Builds a 20-byte stream header in the WIN32_STREAM_ID layout: the id at offset 0, the
    // little-endian 64-bit size at 8 and the name length in bytes at 16. The ids and name lengths
    // used here fit in one byte.
    auto header = [](std::uint32_t id, std::uint64_t size, std::uint32_t nameBytes) {
        std::string out(20, '\0');
        out[0] = char(id);
        for (int i = 0; i < 8; ++i) {
            out[8 + std::size_t(i)] = char(size >> (8 * i));
        }
        out[16] = char(nameBytes);
        return out;
    };
    // The stream name in UTF-16LE: the 8 characters of ":x:$DATA" give the 16 name bytes in the
    // header.
    std::string name;
    for (char c : std::string(":x:$DATA")) {
        name += c;
        name += '\0';
    }
    // Order is security data (empty here), then main data, then each named stream preceded by its
    // name.
    EXPECT_EQ(backupImage(u"C:\\f.txt"), header(backup::SecurityData, 0, 0) +
                                             header(backup::Data, 4, 0) + "MAIN" +
                                             header(backup::AlternateData, 5, 16) + name + "12345");
    // A handle on one stream backs up that stream alone, as its data.
    EXPECT_EQ(backupImage(u"C:\\f.txt:x"),
              header(backup::SecurityData, 0, 0) + header(backup::Data, 5, 0) + "12345");
}

TEST(LinuxVolumes, PathFormsNameOneEntryOrNone) {
    fixtures::AttachedVolume vol(R"(
file Docs/Sub/f.txt "MAIN"
stream Docs/Sub/f.txt:x "12345"
)");
    auto& p = currentPlatform();
    // What a handle opened on the path reads: the main data, a stream, or
    // nothing (the open fails with the code).
    const auto read = [&](const Path& path) -> std::string {
        // Opens without backup semantics and reads at most 16 bytes, enough for every expected
        // result.
        Handle h = p.createFile(path, access::GenericRead, share::Read | share::Write, 0);
        if (h == InvalidHandle) {
            return "error " + std::to_string(p.lastError());
        }
        char buffer[16] = {};
        DWORD got = 0;
        p.readFile(h, buffer, sizeof buffer, got);
        p.closeHandle(h);
        return std::string(buffer, got);
    };
    const std::string invalid = "error " + std::to_string(error::InvalidName);
    // Stream names, the $DATA type and path letters all match regardless of case, and "/" works as
    // a separator. A doubled separator, "." or ".." segments, a drive-relative path and a missing
    // colon are invalid names, while an unknown stream is not found.
    const struct {
        const char16_t* path;
        std::string reads;
    } cases[] = {
        {u"C:\\Docs\\Sub\\f.txt", "MAIN"},
        {u"c:/docs/sub/F.TXT", "MAIN"},
        {u"C:\\Docs\\Sub\\f.txt::$DATA", "MAIN"},
        {u"C:\\Docs\\Sub\\f.txt:x", "12345"},
        {u"C:\\Docs/Sub\\f.txt:X:$data", "12345"},
        {u"C:\\Docs\\Sub\\f.txt:x:$INDEX_ALLOCATION", invalid},
        {u"C:\\Docs\\Sub\\f.txt:y", "error " + std::to_string(error::FileNotFound)},
        {u"C:\\Docs\\\\Sub\\f.txt", invalid},
        {u"C:\\Docs\\.\\Sub\\f.txt", invalid},
        {u"C:\\Docs\\Sub\\..\\Sub\\f.txt", invalid},
        {u"C:Docs\\Sub\\f.txt", invalid},
        {u"C\\Docs", invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.path), c.reads) << toUtf8(c.path);
    }
    // A bare drive, the root with either slash, and a folder with or without a trailing separator
    // all count as folders.
    for (const Path folder : {u"C:", u"C:\\", u"C:/", u"C:\\Docs\\Sub\\", u"C:/Docs/Sub"}) {
        EXPECT_TRUE(p.directoryExists(folder)) << toUtf8(folder);
    }
    // Doubled separators, dot segments and a stream on a folder are not folders, even where they
    // would resolve to one.
    for (const Path notFolder :
         {u"C:\\Docs\\Sub\\\\", u"C:\\\\", u"C:\\Docs\\..", u"C:\\Docs\\.", u"C:\\Docs:x"}) {
        EXPECT_FALSE(p.directoryExists(notFolder)) << toUtf8(notFolder);
    }
}

TEST(LinuxVolumes, ReadOnlyUseNeverChangesTheImage) {
    // TempVolume rather than AttachedVolume, so the image can be attached and detached here and
    // hashed once the layer has let go. richVolume adds the entries fls cannot show.
    fixtures::TempVolume vol(richVolume);
    const std::string before = fileDigest(vol.path());
    {
        // Starts with nothing attached, so the image becomes C:.
        detachAll();
        ASSERT_TRUE(attachSource(vol.path().string()).ok);
        std::map<std::string, std::uint64_t> all;
        std::set<std::string> folders;
        walk(u"C:\\", "", all, folders);
        std::vector<std::uint8_t> content;
        // Reads stream content as well as metadata.
        TFileADS(u"C:\\Docs\\report.txt").ReadStream(u":x", content, 5);
        EXPECT_EQ(content.size(), 5u);
        // Detaching inside the block means anything the layer does on release has happened before
        // the second digest.
        detachAll();
    }
    EXPECT_EQ(fileDigest(vol.path()), before);
}

// The last read's file stays open for the next read: reads that alternate
// between files and streams, and reads after a delete (which mounts the
// volume again), each get their own stream's bytes.
TEST(LinuxVolumes, ReadsBetweenFilesAndDeletesGetTheirOwnBytes) {
    // 41 streams in all: b.txt:s plus s0 to s39 on many.bin.
    std::string description = "stream b.txt:s \"bee\"\n";
    for (int i = 0; i < 40; ++i) {
        description +=
            "stream many.bin:s" + std::to_string(i) + " \"stream " + std::to_string(i) + "\"\n";
    }
    // Splits at the last colon: the part before names the file, and the rest, colon included, is
    // the stream passed to ReadStream, so a stream name here cannot contain a colon.
    const auto read = [](const Path& path) {
        std::vector<std::uint8_t> content;
        EXPECT_TRUE(TFileADS(path.substr(0, path.rfind(u':')))
                        .ReadStream(path.substr(path.rfind(u':')), content, 100))
            << toUtf8(path);
        return std::string(content.begin(), content.end());
    };
    fixtures::AttachedVolume vol(description);
    for (int round = 0; round < 2; ++round) {
        // i takes 39, 36, ..., 0: fourteen streams, each read before and after a read of b.txt, so
        // the file kept open keeps changing.
        for (int i = 39; i >= 0; i -= 3) {
            const std::string name = "s" + std::to_string(i);
            EXPECT_EQ(read(u"C:\\many.bin:" + fromUtf8(name)), "stream " + std::to_string(i));
            EXPECT_EQ(read(u"C:\\b.txt:s"), "bee");
            EXPECT_EQ(read(u"C:\\many.bin:" + fromUtf8(name)), "stream " + std::to_string(i));
        }
        // Deletes s38 in the first round and s37 in the second; the loop never visits either, so
        // the reads above stay valid in round two.
        ASSERT_TRUE(
            TFileADS(u"C:\\many.bin").DeleteStream(u"s" + fromUtf8(std::to_string(38 - round))));
        // The first read after the delete, which mounts again, must still return s39's own bytes.
        EXPECT_EQ(read(u"C:\\many.bin:s39"), "stream 39");
        std::vector<std::uint8_t> content;
        // The deleted stream must be gone.
        EXPECT_FALSE(TFileADS(u"C:\\many.bin")
                         .ReadStream(u":s" + fromUtf8(std::to_string(38 - round)), content, 100));
    }
}

TEST(LinuxVolumes, BadSourcesAreRefusedWhole) {
    // Four kinds of source must each be refused: random bytes, another file system, a truncated
    // NTFS image and a path that does not exist.
    const fs::path dir = fixtures::newTempFolder("tarnwick-bad");
    std::vector<fs::path> sources;

    const fs::path random = dir / "random.img";
    {
        std::ofstream out(random, std::ios::binary);
        // The fixed seed makes the 4 MiB of noise the same on every run.
        std::mt19937 gen(1);
        for (int i = 0; i < (4 << 20); ++i) {
            out.put(char(gen()));
        }
    }
    sources.push_back(random);

    const fs::path ext4 = dir / "ext4.img";
    // The comma expression creates the empty file with a temporary stream, then grows it to 8 MiB
    // for mkfs.
    fs::resize_file((std::ofstream(ext4), ext4), 8 << 20);
    // Without mkfs.ext4 the ext4 case is dropped silently rather than failed.
    if (std::system(("mkfs.ext4 -q -F '" + ext4.string() + "' >/dev/null 2>&1").c_str()) == 0) {
        sources.push_back(ext4);
    }

    const fs::path truncated = dir / "truncated.img";
    fixtures::makeVolume(truncated, "size 32M\nfile a.txt \"x\"");
    // A valid 32 MiB image cut to its first 64 KiB, so its start looks like NTFS but the rest is
    // missing.
    fs::resize_file(truncated, 64 * 1024);
    sources.push_back(truncated);

    // This path is never created.
    sources.push_back(dir / "vanished.img");

    std::map<fs::path, std::string> digests;
    for (const auto& s : sources) {
        // Only files that exist get a digest; the vanished path is skipped.
        if (fs::exists(s)) {
            digests[s] = fileDigest(s);
        }
    }
    detachAll();
    for (const auto& s : sources) {
        const auto result = attachSource(s.string());
        EXPECT_FALSE(result.ok) << s;
        EXPECT_NE(result.error.find(s.string()), std::string::npos) << result.error;
        // The error must name the source and then give a reason; more than five extra characters
        // rules out the bare name with punctuation.
        EXPECT_GT(result.error.size(), s.string().size() + 5) << "a reason follows the name";
        // Refused whole: a failing source leaves nothing attached at all.
        EXPECT_TRUE(attachedVolumes().empty()) << s;
    }
    // Failed attaches must leave every source file unchanged.
    for (const auto& [path, digest] : digests) {
        EXPECT_EQ(fileDigest(path), digest) << path;
    }
    fs::remove_all(dir);
}

TEST(LinuxVolumes, HostFolderReportsItsOwnFileSystem) {
    const fs::path dir = fixtures::newTempFolder("tarnwick-host");
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "a.txt") << "abc";
    detachAll();
    // A plain host folder can be attached as a volume too.
    const auto result = attachSource(dir.string());
    ASSERT_TRUE(result.ok) << result.error;
    VolumeInformation info;
    ASSERT_TRUE(currentPlatform().getVolumeInformation(u"C:\\", info));
    // It reports the host's file system name, which must be non-empty and must not read as NTFS in
    // any case.
    EXPECT_NE(asciiLower(info.fileSystemName), u"ntfs");
    EXPECT_FALSE(info.fileSystemName.empty());
    EXPECT_EQ(hostToVolumePath((dir / "sub" / "a.txt").string()), u"C:\\sub\\a.txt");
    EXPECT_EQ(hostToVolumePath(dir.string()), u"C:\\");
    EXPECT_EQ(hostToVolumePath("/definitely/not/attached"), u"");
    bool listed = false;
    for (const auto& e : listFolder(u"C:\\sub\\")) {
        // "abc" is 3 bytes, so the file must be listed with that size.
        listed = listed || (e.fileName() == u"a.txt" && e.fileSize() == 3);
    }
    EXPECT_TRUE(listed);
    detachAll();
    fs::remove_all(dir);
}

// A mounted ntfs-3g file system, in both of its stream interfaces. Needs FUSE.
class MountedNtfs : public ::testing::TestWithParam<const char*> {
protected:
    // Each test gets its own folder holding an image and a mount point; the stream interface comes
    // from the test parameter.
    void SetUp() override {
        dir_ = fixtures::newTempFolder("tarnwick-mnt");
        fs::create_directories(dir_ / "mnt");
        image_ = dir_ / "v.img";
        fixtures::makeVolume(image_, R"(
stream a.txt:small "tiny"
stream a.txt:large size=100000 random
)");
        const std::string cmd = "ntfs-3g -o streams_interface=" + std::string(GetParam()) + " '" +
                                image_.string() + "' '" + (dir_ / "mnt").string() +
                                "' >/dev/null 2>&1";
        // If ntfs-3g cannot mount, the folder is removed and the test skipped, leaving mounted_
        // false so TearDown does not unmount.
        if (std::system(cmd.c_str()) != 0) {
            fs::remove_all(dir_);
            GTEST_SKIP() << "FUSE is not available here";
        }
        mounted_ = true;
    }
    void TearDown() override {
        // Detaching comes before the unmount, so the layer no longer uses the mount when it goes
        // away.
        detachAll();
        if (mounted_) {
            std::system(("fusermount -u '" + (dir_ / "mnt").string() + "'").c_str());
        }
        fs::remove_all(dir_);
    }
    fs::path dir_, image_;
    bool mounted_ = false;
};

TEST_P(MountedNtfs, ReportsNtfsAndItsStreams) {
    detachAll();
    // The mount point is attached like a host folder, yet it must report NTFS and its streams.
    ASSERT_TRUE(attachSource((dir_ / "mnt").string()).ok);
    VolumeInformation info;
    ASSERT_TRUE(currentPlatform().getVolumeInformation(u"C:\\", info));
    EXPECT_EQ(info.fileSystemName, u"NTFS");
    TADSObjectArray streams;
    TFileADS(u"C:\\a.txt").EnumStreams(streams);
    // Sorting by name makes the comparison independent of the order in which streams are
    // enumerated.
    std::sort(streams.begin(), streams.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
    // Through xattrs the kernel tells at most 64 KiB of a size: the size and
    // the content come from the mounted image itself.
    const std::int64_t largeSize = 100000;
    EXPECT_EQ(streams, (TADSObjectArray{{u"large", largeSize}, {u"small", 4}}));

    std::vector<std::uint8_t> content;
    ASSERT_TRUE(TFileADS(u"C:\\a.txt").ReadStream(u":small", content, 4));
    EXPECT_EQ(std::string(content.begin(), content.end()), "tiny");
    // The full 100000 bytes must arrive, more than the 64 KiB the kernel reports through xattrs.
    ASSERT_TRUE(TFileADS(u"C:\\a.txt").ReadStream(u":large", content, 100000));
    EXPECT_EQ(content.size(), 100000u);
    // Deleting through the layer must remove the stream from the mounted file system, leaving only
    // large.
    EXPECT_TRUE(TFileADS(u"C:\\a.txt").DeleteStream(u"small"));
    streams.clear();
    TFileADS(u"C:\\a.txt").EnumStreams(streams);
    EXPECT_EQ(streams, (TADSObjectArray{{u"large", largeSize}}));
}

// Runs each MountedNtfs test once per stream interface.
INSTANTIATE_TEST_SUITE_P(Interfaces, MountedNtfs, ::testing::Values("windows", "xattr"));

TEST(LinuxVolumes, WindowsFolderIsOnTheFirstVolumeThatHasOne) {
    fixtures::TempVolume data("file a.txt \"x\"");
    fixtures::TempVolume system("file WINDOWS/explorer.exe \"MZ\"");
    detachAll();
    // The first attached volume is C:; it has no WINDOWS folder, so the answer is empty.
    ASSERT_TRUE(attachSource(data.path().string()).ok);
    EXPECT_EQ(currentPlatform().getWindowsDirectory(), u"");
    ASSERT_TRUE(attachSource(system.path().string()).ok);
    // The second volume gets D:, and its WINDOWS folder is found there although C: comes first.
    EXPECT_EQ(currentPlatform().getWindowsDirectory(), u"D:\\WINDOWS");
    // Bit 0 stands for A:, so bits 2 and 3 (0b1100) are C: and D:.
    EXPECT_EQ(currentPlatform().getLogicalDrives(), 0b1100u);
    detachAll();
}

} // namespace
} // namespace tarnwick::platform
