// SPDX-License-Identifier: GPL-3.0-or-later
// Partitioned disks, disk image containers and shadow copies, each made by an
// independent tool around fixture NTFS volumes and compared with the bare
// volume it was made from.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

#include "disk_images.h"
#include "ntfs_fixture.h"
#include "process.h"
#include "sources/reader.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/md5.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using fixtures::ImageFormat;

// Every file, folder and stream of a letter: "path" or "path:stream" -> the
// MD5 of its bytes ("dir" for a folder).
using Inventory = std::map<std::string, std::string>;

// Hashes one stream of a file by feeding every chunk that ReadStreamChunks hands over into a
// single MD5 context. A suffix of u"" reads the file's main data, and u":name" reads a named
// stream, as the callers pass them. The callback always returns true, so it never stops the read
// early. A read that reports failure, or throws StreamReadError, gives "unreadable" in place of a
// digest, so a broken stream shows up as a differing inventory value and the walk is not aborted.
std::string streamDigest(const std::u16string& file, const std::u16string& suffix) {
    MD5Context ctx;
    MD5Init(ctx);
    bool ok = false;
    try {
        ok = TFileADS(file).ReadStreamChunks(suffix, [&](std::span<const std::uint8_t> c) {
            MD5Update(ctx, c.data(), c.size());
            return true;
        });
    } catch (const StreamReadError&) {
        ok = false;
    }
    // The context is finalised on both paths so every MD5Init has its MD5Final. The hex digest is
    // kept only when the read succeeded.
    MD5Digest digest;
    MD5Final(ctx, digest);
    return ok ? MD5DigestToHex(digest) : "unreadable";
}

// Walks one folder depth-first, adding keys relative to the letter's root. The host folder ends in
// a backslash, while keys use forward slashes, so a file in Docs becomes "Docs/data.bin" whatever
// the platform separator is. Entries are copied out and the find handle is closed before any
// recursion, so at most one search handle is open at a time however deep the tree goes.
void collect(const Path& folder, const std::string& prefix, Inventory& out) {
    auto& p = currentPlatform();
    FindData data;
    FindHandle h = p.findFirstFile(folder + u"*.*", data);
    // A folder that cannot be listed adds nothing and raises no error. Its absence then appears
    // only as a difference between two inventories.
    if (h == InvalidFindHandle) {
        return;
    }
    std::vector<FindData> entries;
    do {
        entries.push_back(data);
    } while (p.findNextFile(h, data));
    p.findClose(h);
    for (const auto& entry : entries) {
        const std::u16string name = entry.fileName();
        // Without this skip, "." would recurse into the same folder for ever and ".." would climb
        // back to its parent.
        if (name == u"." || name == u"..") {
            continue;
        }
        const std::string path = prefix + toUtf8(name);
        TADSObjectArray streams;
        // Streams are enumerated for folders as well as files, so a stream on a folder such as
        // Docs:folder.note is keyed like a file's, e.g. "Docs:folder.note".
        TFileADS(folder + name).EnumStreams(streams);
        for (const auto& s : streams) {
            out[path + ":" + toUtf8(s.Name)] = streamDigest(folder + name, u":" + s.Name);
        }
        if (entry.isDirectory()) {
            out[path] = "dir";
            // A folder is keyed "dir" before its children are added, so an empty folder such as
            // Empty in volumeB still leaves a key of its own.
            collect(folder + name + u"\\", path + "/", out);
        } else {
            out[path] = streamDigest(folder + name, u"");
        }
    }
}

// Builds the whole inventory of a mounted letter. Streams on the root itself have an empty path
// part, so volumeA's root stream is keyed ":root.note". The rest comes from collect starting at
// "X:\" with an empty prefix.
Inventory inventory(char16_t letter) {
    Inventory out;
    const Path root{letter, u':', u'\\'};
    TADSObjectArray streams;
    TFileADS(root).EnumStreams(streams);
    for (const auto& s : streams) {
        out[":" + toUtf8(s.Name)] = streamDigest(root, u":" + s.Name);
    }
    collect(root, "", out);
    return out;
}

// Attaches one bare volume image on its own and returns its inventory, detaching before and after
// so the letter it gets does not depend on earlier attachments. A failed attach is recorded as a
// test failure and yields an empty map, so later comparisons against it fail instead of crashing.
Inventory bareInventory(const fs::path& image) {
    detachAll();
    const auto result = attachSource(image.string());
    EXPECT_TRUE(result.ok) << result.error;
    Inventory out = result.ok ? inventory(result.letter) : Inventory();
    detachAll();
    return out;
}

// Fixture spec for volume A: streams on a file, on a folder and on the root, plus a 2M random
// stream large enough to need many chunks in streamDigest. The random contents use fixed seeds, so
// each run produces the same digests.
const char* const volumeA = R"(
size 16M
label ALPHA
file Docs/report.txt "hello world\r\n"
stream Docs/report.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
stream Docs/report.txt:secret "alpha secret"
stream Docs:folder.note "on a folder"
stream :root.note "on the root"
file Docs/data.bin size=300000 random seed=3
stream Docs/data.bin:payload size=2M random seed=5
)";

// Fixture spec for volume B: a 70000-byte random stream next to one-byte streams, and an empty
// folder that leaves only a "dir" key.
const char* const volumeB = R"(
size 16M
label BETA
file b.txt "beta"
stream b.txt:one "1"
stream b.txt:two size=70000 random seed=8
dir Empty
)";

// A label's first part: the file, and the format of a container.
std::string named(const fs::path& image, ImageFormat format) {
    // Label suffix for each container format. Raw maps to an empty suffix, so a raw disk's label
    // is only its file name, e.g. "disk.img, partition 1". A format missing from this map would
    // make at() throw std::out_of_range.
    static const std::map<ImageFormat, std::string> formats = {
        {ImageFormat::Raw, ""},
        {ImageFormat::Vhd, " (VHD)"},
        {ImageFormat::Vhdx, " (VHDX)"},
        {ImageFormat::Vmdk, " (VMDK)"},
        {ImageFormat::Qcow2, " (QCOW2)"},
        {ImageFormat::E01, " (E01)"},
        {ImageFormat::SplitRaw, " (split raw)"}};
    // Uses the file name alone. LabelsTellSourcesOfOneNameApart shows that labels grow a folder or
    // a full path when names clash, so this helper matches only a source whose name is unique
    // among those attached.
    return image.filename().string() + formats.at(format);
}

// Partition type identifiers, placed as the type= field of the table script lines built by
// gptEntry.
constexpr const char* ntfsGpt = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr const char* linuxGpt = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

// One line of a partition-table script, with start and size in 512-byte sectors. For example,
// gptEntry(2048, 32768, ntfsGpt) places a 16 MiB partition (32768 × 512 bytes) at 1 MiB, which is
// exactly the size of a "size 16M" fixture volume.
std::string gptEntry(std::uint64_t start, std::uint64_t sectors, const char* type) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(sectors) +
           ", type=" + type + "\n";
}

// Two NTFS volumes and an ext4 file system between them, as the issue's
// example disk: partitions 1 and 3 are NTFS.
class DiskSources : public ::testing::Test {
protected:
    // Builds the shared images once for the whole suite. Volume A goes at sector 2048. The 4 MiB
    // ext4 image, which is 8192 sectors, goes at 34816 = 2048 + 32768. Volume B goes at 43008 =
    // 34816 + 8192 and ends at sector 75776, or 37 MiB, inside the 40 MiB disk. a_ and b_ must
    // outlive every test, because several tests copy or place a_->path() and b_->path() again.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<fixtures::TempFolder>();
        a_ = std::make_unique<fixtures::TempVolume>(volumeA);
        b_ = std::make_unique<fixtures::TempVolume>(volumeB);
        ext4_ = *folder_ / "ext4.img";
        // The ext4 file is sized to exactly the 8192 sectors of partition 2, so it fills that
        // partition and nothing spills into volume B's sectors.
        fixtures::runTool({"truncate", "-s", "4M", ext4_.string()});
        fixtures::runTool({"mkfs.ext4", "-q", "-F", ext4_.string()});
        gptDisk_ = *folder_ / "disk.img";
        // Each {sector, file} pair copies a whole image to that 512-byte sector offset. The
        // offsets repeat the start values of the script above.
        fixtures::makeDisk(gptDisk_, 40 << 20,
                           "label: gpt\n" + gptEntry(2048, 32768, ntfsGpt) +
                               gptEntry(34816, 8192, linuxGpt) + gptEntry(43008, 32768, ntfsGpt),
                           {{2048, a_->path()}, {34816, ext4_}, {43008, b_->path()}});
        // The bare inventories are the reference for every later comparison. They come from the
        // same images that were copied into the disk, so a matching inventory means the disk path
        // decoded the same bytes.
        inventoryA_ = bareInventory(a_->path());
        inventoryB_ = bareInventory(b_->path());
    }
    // Detaches first, so no attached volume is still reading these files when their folders are
    // deleted.
    static void TearDownTestSuite() {
        detachAll();
        a_.reset();
        b_.reset();
        folder_.reset();
    }
    // detachAll runs after each test, including one that stopped on a failed ASSERT, so no letter
    // from one test is still attached when the next test starts.
    void TearDown() override { detachAll(); }

    static inline std::unique_ptr<fixtures::TempFolder> folder_;
    static inline std::unique_ptr<fixtures::TempVolume> a_, b_;
    static inline fs::path ext4_, gptDisk_;
    static inline Inventory inventoryA_, inventoryB_;
};

TEST_F(DiskSources, EveryFormatGivesTheVolumesOfTheRawDisk) {
    // These size checks stop the loop from comparing against near-empty references, which would
    // pass trivially if a bare attach had failed.
    ASSERT_GT(inventoryA_.size(), 6u);
    ASSERT_GT(inventoryB_.size(), 3u);
    for (const ImageFormat format : fixtures::allFormats()) {
        SCOPED_TRACE(fixtures::formatName(format));
        fixtures::TempFolder out;
        const fs::path image = fixtures::convertDisk(gptDisk_, format, out.path());
        // Records a digest of every file in the folder that holds the source. For Raw, that is the
        // suite folder where the raw disk lies. For other formats, it is the conversion's own
        // output folder. The loop at the end proves that attaching and reading wrote nothing.
        std::map<fs::path, std::string> before;
        for (const auto& f :
             fs::directory_iterator(format == ImageFormat::Raw ? folder_->path() : out.path())) {
            before[f.path()] = fixtures::fileMd5(f.path());
        }

        detachAll();
        const auto result = attachSource(image.string());
        ASSERT_TRUE(result.ok) << result.error;
        // The ext4 partition gets no letter, so NTFS partitions 1 and 3 take the two letters that
        // follow one another, C and D.
        ASSERT_EQ(result.letters, (std::vector<char16_t>{u'C', u'D'}));
        const auto volumes = attachedVolumes();
        ASSERT_EQ(volumes.size(), 2u);
        const std::string name = named(image, format);
        EXPECT_EQ(volumes[0].label, name + ", partition 1");
        EXPECT_EQ(volumes[1].label, name + ", partition 3");
        for (const auto& v : volumes) {
            // Only the raw disk attaches writable. Every container format must attach read-only.
            EXPECT_EQ(v.readOnly, format != ImageFormat::Raw);
            EXPECT_EQ(v.fileSystem, u"NTFS");
        }
        EXPECT_EQ(inventory(u'C'), inventoryA_);
        EXPECT_EQ(inventory(u'D'), inventoryB_);
        detachAll();

        for (const auto& [file, digest] : before) {
            EXPECT_EQ(fixtures::fileMd5(file), digest) << file;
        }
    }
}

// Two sources of one file name: each label names its folder, or the whole
// path when the folders' names agree too; a third of another name does not.
TEST_F(DiskSources, LabelsTellSourcesOfOneNameApart) {
    fixtures::TempFolder out;
    // Layout for the name clash: a/disk.vhdx and b/disk.vhdx differ only in their folder, while
    // c/a/disk.vhdx matches a/disk.vhdx in both its file name and its folder name.
    for (const char* folder : {"a", "b", "c", "c/a"}) {
        fs::create_directories(out / folder);
    }
    const fs::path first = fixtures::convertDisk(gptDisk_, ImageFormat::Vhdx, out / "a");
    const fs::path second = fixtures::convertDisk(gptDisk_, ImageFormat::Vhdx, out / "b");
    const fs::path third = fixtures::convertDisk(gptDisk_, ImageFormat::Vhdx, out / "c" / "a");
    // A raw copy under a file name that no other source uses, so its label should stay the bare
    // file name.
    fs::copy_file(gptDisk_, out / "c" / "other.img");
    detachAll();
    // Volumes are listed in attach order, two per source. Later indexes follow from this order: 0
    // is first's partition 1, 2 is other.img's partition 1, 4 is second's partition 1 and 6 is
    // third's partition 1.
    for (const fs::path& source : {first, out / "c" / "other.img", second}) {
        ASSERT_TRUE(attachSource(source.string()).ok);
    }
    std::vector<std::string> labels;
    for (const auto& v : attachedVolumes()) {
        labels.push_back(v.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "a/disk.vhdx (VHDX), partition 1", "a/disk.vhdx (VHDX), partition 3",
                          "other.img, partition 1", "other.img, partition 3",
                          "b/disk.vhdx (VHDX), partition 1", "b/disk.vhdx (VHDX), partition 3"}));
    // Attaching third makes "a/disk.vhdx" ambiguous. The already attached first source must be
    // relabelled with its full path, while b/disk.vhdx keeps its short form.
    ASSERT_TRUE(attachSource(third.string()).ok);
    EXPECT_EQ(attachedVolumes()[0].label, first.string() + " (VHDX), partition 1");
    EXPECT_EQ(attachedVolumes()[4].label, "b/disk.vhdx (VHDX), partition 1");
    EXPECT_EQ(attachedVolumes()[6].label, third.string() + " (VHDX), partition 1");
    detachAll();
}

// The libraries this process has loaded, by the names they were loaded as.
std::string loadedLibraries() {
    // /proc/self/maps lists every file mapped into the process, so a shared library's path appears
    // there while it is loaded. A search for "libvhdi.so" also matches a versioned file name that
    // continues after ".so".
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str();
}

// The container and shadow-copy libraries load only for a source that needs
// one. A file is recognised by its format's signatures, wherever the layout
// puts them: a fixed VHD has its footer last only, a flat VMDK is a text
// descriptor beside a raw extent.
TEST_F(DiskSources, ContainerLibrariesLoadOnlyForContainers) {
    // A container's volumes are read-only, a raw disk's are not.
    const auto attachedLikeTheDisk = [&](const fs::path& image) {
        detachAll();
        const auto result = attachSource(image.string());
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(attachedVolumes().size(), 2u);
        // Read-only exactly when the image is not the raw suite disk.
        EXPECT_EQ(attachedVolumes()[0].readOnly, image != gptDisk_) << image;
        EXPECT_EQ(inventory(u'C'), inventoryA_);
        EXPECT_EQ(inventory(u'D'), inventoryB_);
        detachAll();
    };
    // The mappings are read as they stand at this point. The check holds only if no container
    // library from an earlier attachment in this process is still mapped.
    attachedLikeTheDisk(gptDisk_);
    for (const char* library :
         {"libewf.so", "libvhdi.so", "libvmdk.so", "libqcow.so", "libvshadow.so", "libbfio.so"}) {
        EXPECT_EQ(loadedLibraries().find(library), std::string::npos) << library;
    }
    fixtures::TempFolder out;
    const fs::path fixed = out / "fixed.vhd";
    // A fixed VHD starts with the disk's own bytes, so a detector that reads only the start would
    // take it for a raw disk and attach it writable. The readOnly check inside attachedLikeTheDisk
    // would catch that.
    fixtures::runTool({"qemu-img", "convert", "-q", "-O", "vpc", "-o", "subformat=fixed",
                       gptDisk_.string(), fixed.string()});
    attachedLikeTheDisk(fixed);
    const fs::path flat = out / "flat.vmdk";
    // The monolithicFlat subformat gives a small descriptor file, flat.vmdk, that refers to a
    // separate extent file. Attaching the descriptor must read the disk through that extent.
    fixtures::runTool({"qemu-img", "convert", "-q", "-O", "vmdk", "-o", "subformat=monolithicFlat",
                       gptDisk_.string(), flat.string()});
    attachedLikeTheDisk(flat);
    // After the VHD and VMDK attachments, their libraries are mapped. No E01 was opened in this
    // test, so libewf must still be absent.
    EXPECT_NE(loadedLibraries().find("libvhdi.so"), std::string::npos);
    EXPECT_NE(loadedLibraries().find("libvmdk.so"), std::string::npos);
    EXPECT_EQ(loadedLibraries().find("libewf.so"), std::string::npos);
}

TEST_F(DiskSources, LogicalPartitionsOfAnExtendedPartition) {
    // MBR: ext4 first, then an extended partition holding two logical ones.
    fixtures::TempFolder out;
    const fs::path disk = out / "mbr.img";
    // MBR types 83, 5 and 7 mark Linux, extended and NTFS partitions. The extended partition spans
    // sectors 10240 to 163839, the last sector of the 80 MiB disk. Each logical partition starts
    // 2048 sectors after the previous boundary: 12288 = 10240 + 2048 and 47104 = 12288 + 32768 +
    // 2048. Logical partitions are numbered from 5, which is why the labels expect 5 and 6 and no
    // partition 2.
    fixtures::makeDisk(disk, 80 << 20,
                       "label: dos\n"
                       "start=2048, size=8192, type=83\n"
                       "start=10240, size=153600, type=5\n"
                       "start=12288, size=32768, type=7\n"
                       "start=47104, size=32768, type=7\n",
                       {{2048, ext4_}, {12288, a_->path()}, {47104, b_->path()}});
    // One raw and one container pass are enough to show that the logical-partition walk works both
    // directly and through a container's reader.
    for (const ImageFormat format : {ImageFormat::Raw, ImageFormat::Vhdx}) {
        SCOPED_TRACE(fixtures::formatName(format));
        const fs::path image = fixtures::convertDisk(disk, format, out.path());
        detachAll();
        const auto result = attachSource(image.string());
        ASSERT_TRUE(result.ok) << result.error;
        const auto volumes = attachedVolumes();
        ASSERT_EQ(volumes.size(), 2u);
        EXPECT_EQ(volumes[0].label, named(image, format) + ", partition 5");
        EXPECT_EQ(volumes[1].label, named(image, format) + ", partition 6");
        EXPECT_EQ(inventory(u'C'), inventoryA_);
        EXPECT_EQ(inventory(u'D'), inventoryB_);
    }
}

TEST_F(DiskSources, DiskWithoutNtfsIsRefusedNamingWhatItHolds) {
    fixtures::TempFolder out;
    const fs::path disk = out / "linux.img";
    // The disk's only partition holds ext4. The expected error must name the file, the table
    // scheme and the file system it found, and it must leave nothing attached.
    fixtures::makeDisk(disk, 8 << 20, "label: gpt\n" + gptEntry(2048, 8192, linuxGpt),
                       {{2048, ext4_}});
    const auto result = attachSource(disk.string());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(disk.string()), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("no NTFS partition"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("GPT"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("partition 1: ext4"), std::string::npos) << result.error;
    EXPECT_TRUE(attachedVolumes().empty());
}

// A differencing disk with no blocks of its own reads as its parent.
// Neither qemu-img nor any other Debian tool writes one: the child is built
// by the fixture, the parent by qemu-img.
void makeChild(ImageFormat format, const fs::path& parent, const fs::path& child,
               bool wrongIdentifier) {
    // The child records only the parent's file name, so it expects the parent in the same folder.
    // With wrongIdentifier set, the identifier recorded for the parent does not match the real
    // parent, which the wrong-parent cases use.
    if (format == ImageFormat::Vhd) {
        fixtures::makeDifferencingVhd(parent, child, parent.filename().string(), wrongIdentifier);
    } else {
        fixtures::makeDifferencingVhdx(parent, child, parent.filename().string(), wrongIdentifier);
    }
}

TEST_F(DiskSources, DifferencingDisksReadThroughTheirParent) {
    for (const ImageFormat format : {ImageFormat::Vhd, ImageFormat::Vhdx}) {
        SCOPED_TRACE(fixtures::formatName(format));
        fixtures::TempFolder out;
        const fs::path parent = fixtures::convertDisk(gptDisk_, format, out.path());
        // The child gets its own name in the parent's folder, so it can find the parent through
        // the bare file name that makeChild records.
        const fs::path child = out / (std::string("child.") + fixtures::formatName(format));
        makeChild(format, parent, child, false);
        // The parent's digest is taken before the attach, to prove that reading through a child
        // never writes to the parent.
        const std::string parentDigest = fixtures::fileMd5(parent);
        detachAll();
        const auto result = attachSource(child.string());
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.letters.size(), 2u);
        // The label names the child, the file that was attached, and not the parent it reads
        // through.
        EXPECT_EQ(attachedVolumes()[0].label, named(child, format) + ", partition 1");
        EXPECT_TRUE(attachedVolumes()[0].readOnly);
        EXPECT_EQ(inventory(u'C'), inventoryA_);
        EXPECT_EQ(inventory(u'D'), inventoryB_);
        detachAll();
        EXPECT_EQ(fixtures::fileMd5(parent), parentDigest);
    }
}

// The whole disk a source decodes to, read through its reader stack in
// pieces that start and end inside sectors and cross blocks.
std::string decodedDisk(const fs::path& image, sources::Container container) {
    // Opens a source below the platform layer, with its container chosen explicitly instead of
    // detected, and reads every byte of the decoded disk.
    sources::SourceSpec spec;
    spec.hostPath = image.string();
    spec.container = container;
    std::string error;
    const auto reader = sources::openSource(spec, false, error);
    if (!reader) {
        ADD_FAILURE() << error;
        return {};
    }
    std::string out(std::size_t(reader->size()), '\0');
    // The piece size follows piece * 7 % 300007 + 333: 1000, 7333, 51664, 61974, 134144, 39320 and
    // so on. These are never multiples of 512, so reads start and end inside sectors. They stay
    // below 300340 bytes, so a 40 MiB disk takes many reads across block boundaries.
    std::size_t piece = 1000;
    for (std::size_t at = 0; at < out.size(); at += piece, piece = piece * 7 % 300007 + 333) {
        const std::size_t n = std::min(piece, out.size() - at);
        // A read shorter than asked counts as a failure. The empty string returned then differs
        // from the expected disk at offset 0.
        if (reader->read(out.data() + at, n, at) != std::int64_t(n)) {
            ADD_FAILURE() << "a short read at " << at;
            return {};
        }
    }
    return out;
}

// Where two disks first differ; npos when they are equal.
std::size_t firstDifference(const std::string& a, const std::string& b) {
    if (a == b) {
        return std::string::npos;
    }
    const auto [at, ignored] = std::mismatch(
        a.begin(), a.begin() + std::ptrdiff_t(std::min(a.size(), b.size())), b.begin());
    return std::size_t(at - a.begin());
}

// What a child must hold: the sectors where `changed` differs from `original`.
std::map<std::uint64_t, std::string> changedSectors(const std::string& original,
                                                    const std::string& changed) {
    // Compares whole 512-byte sectors and keys them by sector index. A change at byte 1600 falls
    // in sector 3, which spans bytes 1536 to 2047, so that sector's full new 512 bytes are stored
    // under key 3.
    std::map<std::uint64_t, std::string> sectors;
    for (std::size_t at = 0; at < changed.size(); at += 512) {
        if (original.compare(at, 512, changed, at, 512) != 0) {
            sectors[at / 512] = changed.substr(at, 512);
        }
    }
    return sectors;
}

// A child that holds single 512-byte sectors of 4 KiB groups: each other
// sector of the group must still come from the parent. Windows writes MFT
// records of 1 KiB, so this is what a differencing disk looks like after use.
TEST_F(DiskSources, ChildDisksGiveTheirOwnSectorsAndTheParentsElsewhere) {
    fixtures::TempFolder out;
    const fs::path changed = out / "changed.img";
    // Works on a copy, so the suite's raw disk and the parents made from it keep the original
    // bytes.
    fs::copy_file(gptDisk_, changed);
    const std::uint64_t size = fs::file_size(gptDisk_);
    const std::string original = fixtures::readBytesAt(gptDisk_, 0, size);

    // A real change on a raw copy: a stream deleted (its file record, the
    // volume's bitmap, the log), then the second sector of some 4 KiB groups
    // whose eight sectors all hold data.
    ASSERT_TRUE(attachSource(changed.string()).ok);
    // A real NTFS write through the platform onto the writable raw copy. Removing the 2M stream
    // changes file records, the bitmap and the log in scattered sectors.
    ASSERT_TRUE(TFileADS(u"C:\\Docs\\data.bin").DeleteStream(u"payload"));
    detachAll();
    std::string expected = fixtures::readBytesAt(changed, 0, size);
    std::mt19937 random(11);
    int placed = 0;
    // Looks at every fifth 4 KiB group (a stride of 20480 bytes) and stops after 40 placements. A
    // group qualifies only if each of its eight sectors holds a non-zero byte. A sector of zeros
    // read from the wrong place would still match, so only non-zero neighbours prove that they
    // came from the parent.
    for (std::size_t group = 0; group + 4096 <= size && placed < 40; group += 4096 * 5) {
        bool full = true;
        for (std::size_t s = group; s < group + 4096 && full; s += 512) {
            // find_first_not_of returns the first non-zero byte at or after s, or npos. Only a
            // position below s + 512 means this sector itself holds data. The loop condition stops
            // at the first empty sector.
            full = expected.find_first_not_of('\0', s) < s + 512;
        }
        if (full) {
            for (std::size_t i = 512; i < 1024; ++i) {
                // Overwrites only the group's second sector, bytes 512 to 1023. The generator has
                // a fixed seed, so the child's contents are the same on every run.
                expected[group + i] = char(random());
            }
            ++placed;
        }
    }
    // Fewer than 20 such groups would make the test too weak to show mixed child and parent reads.
    ASSERT_GE(placed, 20);
    fixtures::writeBytesAt(changed, 0, expected);
    const auto sectors = changedSectors(original, expected);
    // The deletion changed sectors of its own, so there must be more changed sectors than random
    // placements.
    ASSERT_GT(sectors.size(), std::size_t(placed));
    ASSERT_TRUE(attachSource(changed.string()).ok);
    const Inventory changedA = inventory(u'C'), changedB = inventory(u'D');
    detachAll();
    // The deleted stream must be gone from the changed volume, or the comparisons below would not
    // tell child data from parent data.
    ASSERT_NE(changedA, inventoryA_);

    // VHD and VHDX: the child is built from the changed sectors over a
    // parent that qemu-img wrote from the original disk.
    for (const auto& [format, container] :
         {std::pair{ImageFormat::Vhd, sources::Container::Vhd},
          std::pair{ImageFormat::Vhdx, sources::Container::Vhdx}}) {
        const std::string name = fixtures::formatName(format);
        SCOPED_TRACE(name);
        const fs::path parent = out / ("disk." + name);
        // force_size: a VHD of exactly the raw disk's size, not one rounded
        // to a geometry.
        fixtures::runTool(format == ImageFormat::Vhd
                              ? std::vector<std::string>{"qemu-img", "convert", "-q", "-O", "vpc",
                                                         "-o", "force_size=on", gptDisk_.string(),
                                                         parent.string()}
                              : std::vector<std::string>{"qemu-img", "convert", "-q", "-O", "vhdx",
                                                         gptDisk_.string(), parent.string()});
        const fs::path child = out / ("child." + name);
        if (format == ImageFormat::Vhd) {
            // The parent is recorded by file name only, and the child carries exactly the changed
            // sectors. Every other sector must come from the parent.
            fixtures::makeDifferencingVhd(parent, child, parent.filename(), false, sectors);
        } else {
            fixtures::makeDifferencingVhdx(parent, child, parent.filename(), false, sectors);
        }
        // Checked twice: byte for byte on the decoded disk, then through an attach and full
        // inventories of both volumes.
        EXPECT_EQ(firstDifference(decodedDisk(child, container), expected), std::string::npos);
        detachAll();
        ASSERT_TRUE(attachSource(child.string()).ok);
        EXPECT_EQ(inventory(u'C'), changedA);
        EXPECT_EQ(inventory(u'D'), changedB);
        detachAll();
    }
    // QCOW2 and VMDK: qemu-io writes single sectors into an overlay (a
    // snapshot delta); qemu-img's own reading of the overlay is the reference.
    for (const auto& [format, container] :
         {std::pair{ImageFormat::Qcow2, sources::Container::Qcow},
          std::pair{ImageFormat::Vmdk, sources::Container::Vmdk}}) {
        const std::string name = fixtures::formatName(format);
        SCOPED_TRACE(name);
        const fs::path base = fixtures::convertDisk(gptDisk_, format, out.path());
        const fs::path over = out / ("over." + name);
        // An empty overlay over the base, created with -b and with the backing format given by -F,
        // so qemu-io's writes land only in the overlay.
        fixtures::runTool({"qemu-img", "create", "-q", "-f", name, "-b", base.string(), "-F", name,
                           over.string()});
        std::vector<std::string> command = {"qemu-io", "-f", name};
        int written = 0;
        for (const auto& [sector, bytes] : sectors) {
            // Writes only to sectors whose index is 1 modulo 8, the second sector of a 4 KiB
            // group. Group offsets are multiples of 40 sectors, so every random placement
            // qualifies. written is incremented only when this holds, so at most 12 writes happen,
            // with patterns 0x42 to 0x4D passed in decimal, e.g. "write -P 66 4608 512" for sector
            // 9.
            if (sector % 8 == 1 && written++ < 12) {
                command.insert(command.end(),
                               {"-c", "write -P " + std::to_string(0x41 + written) + " " +
                                          std::to_string(sector * 512) + " 512"});
            }
        }
        command.push_back(over.string());
        fixtures::runTool(command);
        const fs::path reference = out / ("over-" + name + ".raw");
        // qemu-img flattens overlay and base into one raw file. That file is the reference the
        // reader's decoding must equal.
        fixtures::runTool(
            {"qemu-img", "convert", "-q", "-O", "raw", over.string(), reference.string()});
        const std::string theirs = fixtures::readBytesAt(reference, 0, size);
        // Proves the qemu-io writes reached the overlay before the comparison relies on them.
        ASSERT_NE(theirs, original);
        EXPECT_EQ(firstDifference(decodedDisk(over, container), theirs), std::string::npos);
    }
}

// An MBR written byte by byte, for tables the partitioning tools refuse to
// write: entries as (type, first sector, sectors).
std::string mbrWith(const std::vector<std::tuple<int, std::uint32_t, std::uint32_t>>& entries) {
    // Builds a bare sector 0. Each 16-byte entry at 446 + 16 × i gets the type byte at +4, then
    // the start and the count as little-endian 32-bit values at +8 and +12. All other entry bytes
    // stay zero. For example, a start of 2048 (0x800) is written as 00 08 00 00. The boot
    // signature bytes at 510 and 511 mark the table valid.
    std::string sector(512, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto [type, start, count] = entries[i];
        const std::size_t at = 446 + 16 * i;
        sector[at + 4] = char(type);
        for (int b = 0; b < 4; ++b) {
            sector[at + 8 + std::size_t(b)] = char((start >> (8 * b)) & 0xFF);
            sector[at + 12 + std::size_t(b)] = char((count >> (8 * b)) & 0xFF);
        }
    }
    sector[510] = char(0x55);
    sector[511] = char(0xAA);
    return sector;
}

// Puts a FIFO at the file's path, readable and writable only by the owner. A failure throws out of
// the case's make function, and gtest reports that as a failure of the test.
void replaceWithFifo(const fs::path& file) {
    fs::remove(file);
    if (::mkfifo(file.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make a FIFO at " + file.string());
    }
}

TEST_F(DiskSources, BadInputIsRefusedOrDegradedSafely) {
    // A case with expected labels must end with exactly those volumes attached. A case with no
    // labels may be refused or attached, and the loop checks each of these outcomes.
    struct Case {
        const char* name;
        // Makes the broken source in the folder; returns the file to attach.
        std::function<fs::path(const fs::path&)> make;
        std::vector<std::string> labels; // what stays attached; empty: refused
        std::vector<const char*> reason; // words the error or notes must hold
    };
    // For formats other than Raw, the raw copy is removed after conversion, so the folder holds
    // only the container to be cut. The image keeps a third of its size, which cuts away part of
    // its contents.
    const auto truncated = [&](ImageFormat format) {
        return [format](const fs::path& dir) {
            const fs::path copy = dir / "disk.img";
            fs::copy_file(gptDisk_, copy);
            const fs::path image = fixtures::convertDisk(copy, format, dir);
            if (format != ImageFormat::Raw) {
                fs::remove(copy);
            }
            fs::resize_file(image, fs::file_size(image) / 3);
            return image;
        };
    };
    // Sector 1 holds the primary header, and the last sector holds the backup. On the 40 MiB disk,
    // the backup write lands at 41943040 - 512 + 16 = 41942544.
    const auto gptCorrupted = [&](bool backupToo) {
        return [backupToo](const fs::path& dir) {
            const fs::path disk = dir / "gpt.img";
            fs::copy_file(gptDisk_, disk);
            // A changed byte in each header's own CRC field.
            fixtures::writeBytesAt(disk, 512 + 16, "X");
            if (backupToo) {
                fixtures::writeBytesAt(disk, fs::file_size(disk) - 512 + 16, "X");
            }
            return disk;
        };
    };
    // A valid single-partition disk is made first, so volume A's bytes lie at sector 2048. Then
    // sector 0 is replaced by the handmade table. Entries starting at 2048 find volume A, and
    // other starts point inside it or past the disk.
    const auto mbrDisk = [&](std::vector<std::tuple<int, std::uint32_t, std::uint32_t>> entries) {
        return [entries](const fs::path& dir) {
            const fs::path disk = dir / "mbr.img";
            fixtures::makeDisk(disk, 40 << 20, "label: dos\nstart=2048, size=32768, type=7\n",
                               {{2048, a_->path()}});
            fixtures::writeBytesAt(disk, 0, mbrWith(entries));
            return disk;
        };
    };
    const auto differencing = [&](ImageFormat format, bool wrongIdentifier, bool parentMissing) {
        return [=](const fs::path& dir) {
            const fs::path parent = fixtures::convertDisk(gptDisk_, format, dir);
            const fs::path child = dir / (std::string("child.") + fixtures::formatName(format));
            makeChild(format, parent, child, wrongIdentifier);
            if (parentMissing) {
                fs::remove(parent);
            }
            return child;
        };
    };
    // Hazards where a child image looks for a file beside it: a FIFO (an
    // open or read would wait for ever) or a symlink to a file elsewhere.
    const auto fifo = [](const fs::path& file) { replaceWithFifo(file); };
    // The target moves into the subfolder "away" and a symlink takes its old name. The expected
    // messages treat a subfolder as out of the image's folder.
    const auto outside = [](const fs::path& file) {
        const fs::path away = file.parent_path() / "away";
        fs::create_directory(away);
        fs::rename(file, away / file.filename());
        fs::create_symlink(away / file.filename(), file);
    };
    // The hazard is applied to the parent after the child is built, so the child still names the
    // path that is now a FIFO or a symlink.
    const auto beside = [&](ImageFormat format, std::function<void(const fs::path&)> hazard) {
        return [=](const fs::path& dir) {
            const fs::path parent = fixtures::convertDisk(gptDisk_, format, dir);
            const fs::path child = dir / (std::string("child.") + fixtures::formatName(format));
            makeChild(format, parent, child, false);
            hazard(parent);
            return child;
        };
    };
    const auto overlay = [&](std::function<void(const fs::path&)> hazard, bool grown) {
        return [=](const fs::path& dir) {
            const fs::path base = fixtures::convertDisk(gptDisk_, ImageFormat::Qcow2, dir);
            const fs::path over = dir / "over.qcow2";
            fixtures::runTool({"qemu-img", "create", "-q", "-f", "qcow2", "-b", base.string(), "-F",
                               "qcow2", over.string()});
            if (grown) {
                // Grows the overlay to 48M, past its 40 MiB base. The expected message gives these
                // sizes as 41943040 and 50331648 bytes.
                fixtures::runTool({"qemu-img", "resize", "-q", over.string(), "48M"});
            }
            if (hazard) {
                hazard(base);
            }
            return over;
        };
    };
    // Told apart by content: a container under another name still opens.
    const auto renamed = [&](ImageFormat format, std::string name) {
        return [=](const fs::path& dir) {
            const fs::path image = fixtures::convertDisk(gptDisk_, format, dir);
            fs::rename(image, dir / name);
            return dir / name;
        };
    };
    // For the MBR cases, the 40 MiB disk has 81920 sectors. A partition at 40000 spanning 200000
    // sectors ends past them and is dropped. A partition at 4096 lies inside partition 1's sectors
    // 2048 to 34815, so both overlap. An identical entry is noted as a duplicate. A single
    // partition of 200000 sectors is kept read-only.
    const std::vector<Case> cases = {
        {"truncated E01", truncated(ImageFormat::E01), {}, {"E01", "truncated"}},
        {"truncated VHDX", truncated(ImageFormat::Vhdx), {}, {}},
        {"bare volume in a QCOW2 cut short",
         [](const fs::path& dir) {
             // A bare volume, not a partitioned disk, wrapped in QCOW2 and cut to half its file
             // size.
             const fs::path image = fixtures::convertDisk(a_->path(), ImageFormat::Qcow2, dir);
             fs::resize_file(image, fs::file_size(image) / 2);
             return image;
         },
         {},
         {"its end cannot be read (the image is truncated or damaged)"}},
        {"truncated dynamic VHD",
         truncated(ImageFormat::Vhd),
         {},
         {"disk.vhd: the image is truncated: block ", " lies past the end of the file"}},
        {"differencing VHD naming itself as its parent",
         [](const fs::path& dir) {
             const fs::path parent = fixtures::convertDisk(gptDisk_, ImageFormat::Vhd, dir);
             const fs::path child = dir / "child.vhd";
             // The child is given its own file name as its parent's name, so it would read through
             // itself.
             fixtures::makeDifferencingVhd(parent, child, "child.vhd");
             return child;
         },
         {},
         {"child.vhd is not its parent disk (the identifiers differ)"}},
        {"truncated QCOW2", truncated(ImageFormat::Qcow2), {}, {}},
        {"truncated VMDK", truncated(ImageFormat::Vmdk), {}, {}},
        {"truncated raw", truncated(ImageFormat::Raw), {}, {}},
        {"partition past the end",
         mbrDisk({{7, 2048, 32768}, {7, 40000, 200000}}),
         {"mbr.img, partition 1"},
         {"partition 2", "past the end"}},
        {"overlapping partitions",
         mbrDisk({{7, 2048, 32768}, {7, 4096, 8192}}),
         {"mbr.img, partition 1 [read-only]"},
         {"partition 1: it overlaps partition 2; attached read-only"}},
        {"the same partition twice",
         mbrDisk({{7, 2048, 32768}, {7, 2048, 32768}}),
         {"mbr.img, partition 1"},
         {"partition 2: the same as partition 1"}},
        {"NTFS partition running past the end",
         mbrDisk({{7, 2048, 200000}}),
         {"mbr.img, partition 1 [read-only]"},
         {"partition 1: it runs past the end of the disk; attached read-only"}},
        {"bare volume cut short",
         [](const fs::path& dir) {
             const fs::path volume = dir / "vol.img";
             fs::copy_file(a_->path(), volume);
             // Cuts volume A to 12 << 20 = 12582912 bytes, the first number in the expected note.
             fs::resize_file(volume, 12 << 20);
             return volume;
         },
         {"vol.img [read-only]"},
         {"the image is truncated: 12582912 bytes of 16776704; attached read-only"}},
        {"split raw with a segment missing",
         [](const fs::path& dir) {
             const fs::path first = fixtures::convertDisk(gptDisk_, ImageFormat::SplitRaw, dir);
             // Removing the second segment leaves a gap in the middle, so the first segment alone
             // must not pass for the whole disk.
             fs::remove(dir / "disk.002");
             return first;
         },
         {},
         {"segment disk.002 is missing"}},
        {"split raw with a short segment",
         [](const fs::path& dir) {
             const fs::path first = fixtures::convertDisk(gptDisk_, ImageFormat::SplitRaw, dir);
             // One sector short, so the segment exists but holds fewer bytes than expected.
             fs::resize_file(dir / "disk.002", fs::file_size(dir / "disk.002") - 512);
             return first;
         },
         {},
         {"segment disk.002 holds"}},
        {"split raw segment is a FIFO",
         [&](const fs::path& dir) {
             const fs::path first = fixtures::convertDisk(gptDisk_, ImageFormat::SplitRaw, dir);
             replaceWithFifo(dir / "disk.002");
             return first;
         },
         {},
         {"segment disk.002 cannot be opened (not a regular file)"}},
        {"VHD parent is a FIFO",
         beside(ImageFormat::Vhd, fifo),
         {},
         {"parent disk disk.vhd cannot be opened (not a regular file)"}},
        {"VHDX parent is a FIFO",
         beside(ImageFormat::Vhdx, fifo),
         {},
         {"parent disk disk.vhdx cannot be opened (not a regular file)"}},
        {"VHD parent is a symlink out of the folder",
         beside(ImageFormat::Vhd, outside),
         {},
         {"parent disk disk.vhd cannot be opened (it leads out of the image's folder)"}},
        {"VHDX parent is a symlink out of the folder",
         beside(ImageFormat::Vhdx, outside),
         {},
         {"parent disk disk.vhdx cannot be opened (it leads out of the image's folder)"}},
        {"QCOW2 backing file is a FIFO",
         overlay(fifo, false),
         {},
         {"backing file disk.qcow2 cannot be opened (not a regular file)"}},
        {"QCOW2 backing file is a symlink out of the folder",
         overlay(outside, false),
         {},
         {"backing file disk.qcow2 cannot be opened (it leads out"}},
        {"monolithic VMDK renamed",
         renamed(ImageFormat::Vmdk, "evidence.bin"),
         {"evidence.bin (VMDK), partition 1 [read-only]",
          "evidence.bin (VMDK), partition 3 [read-only]"},
         {}},
        {"E01 renamed",
         renamed(ImageFormat::E01, "evidence.img"),
         {"evidence.img (E01), partition 1 [read-only]",
          "evidence.img (E01), partition 3 [read-only]"},
         {}},
        {"QCOW2 with a feature the library does not know",
         [](const fs::path& dir) {
             const fs::path image = fixtures::convertDisk(gptDisk_, ImageFormat::Qcow2, dir);
             // The single byte 0x08 at offset 79 is what the expected message reports as the flags
             // 0x00000008.
             fixtures::writeBytesAt(image, 79, "\x08"); // incompatible features, bit 3
             return image;
         },
         {},
         {"not a readable QCOW2 image (unsupported incompatible features flags: 0x00000008)"}},
        {"QCOW2 overlay larger than its backing file",
         overlay(nullptr, true),
         {},
         {"backing file disk.qcow2 is smaller than the disk (41943040 bytes of 50331648)"}},
        {"VMDK extent is a FIFO",
         [&](const fs::path& dir) {
             const fs::path descriptor = dir / "flat.vmdk";
             fixtures::runTool({"qemu-img", "convert", "-q", "-O", "vmdk", "-o",
                                "subformat=monolithicFlat", gptDisk_.string(),
                                descriptor.string()});
             // flat-flat.vmdk is the extent name that qemu-img gives next to the flat.vmdk
             // descriptor. Here the descriptor still names it, but it is now a FIFO.
             replaceWithFifo(dir / "flat-flat.vmdk");
             return descriptor;
         },
         {},
         {"extent file flat-flat.vmdk cannot be opened (not a regular file)"}},
        {"E01 segment is a FIFO",
         [&](const fs::path& dir) {
             const fs::path first = fixtures::convertDisk(gptDisk_, ImageFormat::E01, dir);
             // The second E01 segment becomes a FIFO. Opening it for reading would block, so it
             // must be refused before any open.
             replaceWithFifo(dir / "disk.E02");
             return first;
         },
         {},
         {"segment file disk.E02 cannot be opened (not a regular file)"}},
        {"GPT primary header damaged, backup intact",
         gptCorrupted(false),
         {"gpt.img, partition 1", "gpt.img, partition 3"},
         {}},
        {"GPT both headers damaged", gptCorrupted(true), {}, {"gpt.img"}},
        {"GPT without its backup (the disk's last MiB lost)",
         [](const fs::path& dir) {
             const fs::path disk = dir / "gpt.img";
             fs::copy_file(gptDisk_, disk);
             // Losing the last MiB takes the backup GPT at the disk's end. Both partitions end by
             // sector 75776, before the cut at 79872 sectors, so both volumes still attach.
             fs::resize_file(disk, fs::file_size(disk) - (1 << 20));
             return disk;
         },
         {"gpt.img, partition 1", "gpt.img, partition 3"},
         {"gpt.img: the backup GPT is missing or damaged (it lies past the end of the disk); "
          "the primary table is used"}},
        {"GPT with its protective MBR zeroed",
         [](const fs::path& dir) {
             const fs::path disk = dir / "gpt.img";
             fs::copy_file(gptDisk_, disk);
             // Zeroing sector 0 leaves the GPT header in sector 1, which is still enough to find
             // both partitions.
             fixtures::writeBytesAt(disk, 0, std::string(512, '\0'));
             return disk;
         },
         {"gpt.img, partition 1", "gpt.img, partition 3"},
         {}},
        {"GPT left behind on an MBR disk",
         [&](const fs::path& dir) {
             const fs::path disk = dir / "mbr.img";
             fs::copy_file(gptDisk_, disk);
             // The MBR now names only volume B's sectors, while the old GPT headers remain on the
             // disk. MBR numbering applies, so volume B is labelled partition 1 here, though the
             // GPT called it partition 3.
             fixtures::writeBytesAt(disk, 0, mbrWith({{7, 43008, 32768}}));
             return disk;
         },
         {"mbr.img, partition 1"},
         {}},
        {"differencing VHD, wrong parent",
         differencing(ImageFormat::Vhd, true, false),
         {},
         {"not its parent"}},
        {"differencing VHD, parent missing",
         differencing(ImageFormat::Vhd, false, true),
         {},
         {"parent", "cannot be opened"}},
        {"VMDK snapshot delta, parent missing",
         [](const fs::path& dir) {
             const fs::path base = fixtures::convertDisk(gptDisk_, ImageFormat::Vmdk, dir);
             const fs::path delta = dir / "delta.vmdk";
             fixtures::runTool({"qemu-img", "create", "-q", "-f", "vmdk", "-b", base.string(), "-F",
                                "vmdk", delta.string()});
             // The delta still names the removed base as its backing file.
             fs::remove(base);
             return delta;
         },
         {},
         {"its parent disk disk.vmdk cannot be opened"}},
        {"VMDK snapshot delta, wrong parent",
         [](const fs::path& dir) {
             const fs::path base = fixtures::convertDisk(gptDisk_, ImageFormat::Vmdk, dir);
             const fs::path delta = dir / "delta.vmdk";
             fixtures::runTool({"qemu-img", "create", "-q", "-f", "vmdk", "-b", base.string(), "-F",
                                "vmdk", delta.string()});
             fs::remove(base);
             // A new base with the same name and the same disk bytes, but written by a fresh
             // conversion. The delta must reject it because of the recorded identifier, not the
             // bytes.
             fixtures::runTool(
                 {"qemu-img", "convert", "-q", "-O", "vmdk", gptDisk_.string(), base.string()});
             return delta;
         },
         {},
         {"disk.vmdk is not its parent disk (the content identifiers differ)"}},
        {"differencing VHDX, wrong parent",
         differencing(ImageFormat::Vhdx, true, false),
         {},
         {"not its parent"}},
        {"differencing VHDX, parent missing",
         differencing(ImageFormat::Vhdx, false, true),
         {},
         {"parent", "cannot be opened"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempFolder dir;
        const fs::path source = c.make(dir.path());
        std::map<fs::path, std::string> before;
        // Only regular files are hashed, with symlink_status so that links are not followed. A
        // FIFO is skipped, since reading it would block, and a symlink's target is hashed once
        // under its own path.
        for (const auto& f : fs::recursive_directory_iterator(dir.path())) {
            if (fs::is_regular_file(f.symlink_status())) {
                before[f.path()] = fixtures::fileMd5(f.path());
            }
        }
        detachAll();
        const auto result = attachSource(source.string());
        std::vector<std::string> labels;
        for (const auto& v : attachedVolumes()) {
            labels.push_back(v.label + (v.readOnly ? " [read-only]" : ""));
        }
        // A case with no expected labels that was still attached is the truncation case. Each
        // letter must then read exactly as one of the bare volumes.
        if (!c.labels.empty()) {
            EXPECT_EQ(labels, c.labels) << result.error;
        } else if (!result.ok) {
            EXPECT_TRUE(labels.empty());
            // A refusal must name the source it refused.
            EXPECT_NE(result.error.find(source.string()), std::string::npos) << result.error;
        } else {
            // A truncated image may still hold whole volumes before the cut;
            // what is attached must then read as the volume it was.
            for (const char16_t letter : result.letters) {
                const Inventory got = inventory(letter);
                EXPECT_TRUE(got == inventoryA_ || got == inventoryB_) << char(letter);
            }
        }
        // Expected words may appear in the error or in any note, so all of them are joined into
        // one text before the search.
        std::string said = result.error;
        for (const auto& n : result.notes) {
            said += "\n" + n;
        }
        for (const char* word : c.reason) {
            EXPECT_NE(said.find(word), std::string::npos) << said;
        }
        detachAll();
        // No case, whether refused or attached, may change a byte of any file it was given.
        for (const auto& [file, digest] : before) {
            EXPECT_EQ(fixtures::fileMd5(file), digest) << file;
        }
    }
}

// A disk of 4096-byte logical sectors (a 4Kn drive's image): the sector size
// is found from where the GPT lies, or for an MBR from where its partitions'
// volumes start, in a raw image and inside containers.
TEST_F(DiskSources, DisksOf4096ByteSectors) {
    for (const bool gpt : {true, false}) {
        SCOPED_TRACE(gpt ? "GPT" : "MBR");
        fixtures::TempFolder out;
        const fs::path disk = out / "disk4k.img";
        // Partition bounds are in 4096-byte sectors with inclusive ends: 256 × 4096 = 1 MiB, or
        // 512-byte sector 2048, and 4351 - 256 + 1 = 4096 sectors make 16 MiB. 5376 × 4096 =
        // 22020096 = 43008 × 512, which is where volume B is placed.
        fixtures::makeDisk4096(disk, 40 << 20, gpt, {{256, 4351}, {5376, 9471}},
                               {{2048, a_->path()}, {43008, b_->path()}});
        for (const ImageFormat format : {ImageFormat::Raw, ImageFormat::E01, ImageFormat::Vhdx}) {
            SCOPED_TRACE(fixtures::formatName(format));
            const fs::path image = fixtures::convertDisk(disk, format, out.path());
            detachAll();
            const auto result = attachSource(image.string());
            ASSERT_TRUE(result.ok) << result.error;
            const auto volumes = attachedVolumes();
            ASSERT_EQ(volumes.size(), 2u);
            EXPECT_EQ(volumes[0].label, named(image, format) + ", partition 1");
            EXPECT_EQ(volumes[1].label, named(image, format) + ", partition 2");
            EXPECT_EQ(inventory(u'C'), inventoryA_);
            EXPECT_EQ(inventory(u'D'), inventoryB_);
            // An empty notes list shows that the 4096-byte layout was recognised without a
            // fallback or a warning.
            EXPECT_TRUE(result.notes.empty()) << result.notes.front();
        }
    }
    detachAll();
}

// The same disk behind a read-only loop device of 4096-byte sectors: the
// device's letters say read-only. Needs root and loop devices.
TEST_F(DiskSources, ReadOnlyLoopDeviceOf4096ByteSectors) {
    fixtures::TempFolder out;
    const fs::path disk = out / "disk4k.img";
    fixtures::makeDisk4096(disk, 40 << 20, true, {{256, 4351}, {5376, 9471}},
                           {{2048, a_->path()}, {43008, b_->path()}});
    std::string why;
    // losetup's -r and -b 4096 give a read-only device with 4096-byte logical sectors. An empty
    // result means no device was set up, and why holds the reason.
    const std::string device =
        fixtures::attachLoopDevice(disk.string(), {"-r", "-b", "4096"}, &why);
    if (device.empty()) {
        GTEST_SKIP() << "loop devices are not available here: " << why;
    }
    detachAll();
    const auto result = attachSource(device);
    const auto volumes = attachedVolumes();
    // Detaches and frees the loop device before any ASSERT, so a failed check cannot leave the
    // device set up.
    detachAll();
    fixtures::runProcess({"losetup", "-d", device});
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(volumes.size(), 2u);
    for (const auto& v : volumes) {
        EXPECT_TRUE(v.readOnly) << v.label;
        EXPECT_EQ(v.kind, SourceKind::NtfsDevice);
    }
    // The label uses the device's file name, so "/dev/loop0" would give "loop0, partition 2".
    EXPECT_EQ(volumes[1].label, fs::path(device).filename().string() + ", partition 2");
}

TEST_F(DiskSources, DeletesReachOnlyWritableSources) {
    fixtures::TempFolder out;
    const fs::path disk = out / "disk.img";
    fs::copy_file(gptDisk_, disk);
    const fs::path vhdx = fixtures::convertDisk(disk, ImageFormat::Vhdx, out.path());
    // Digests taken before any attempt, so the end of the test can prove that refused deletes
    // wrote nothing to the container.
    const std::string vhdxDigest = fixtures::fileMd5(vhdx);

    // Inside a container: refused before anything happens.
    ASSERT_TRUE(attachSource(vhdx.string()).ok);
    EXPECT_FALSE(TFileADS(u"C:\\Docs\\report.txt").DeleteStream(u"secret"));
    // The refusal comes with the WriteProtect error that callers can check.
    EXPECT_EQ(currentPlatform().lastError(), error::WriteProtect);
    EXPECT_EQ(inventory(u'C'), inventoryA_);
    detachAll();

    // A raw volume cut short: read as far as it goes, never written.
    const fs::path cut = out / "cut.img";
    fs::copy_file(a_->path(), cut);
    // 15 << 20 = 15728640 bytes, the number that the expected detail message reports.
    fs::resize_file(cut, 15 << 20);
    const std::string cutDigest = fixtures::fileMd5(cut);
    ASSERT_TRUE(attachSource(cut.string()).ok);
    EXPECT_TRUE(attachedVolumes()[0].readOnly);
    EXPECT_FALSE(TFileADS(u"C:\\Docs\\report.txt").DeleteStream(u"secret"));
    EXPECT_EQ(currentPlatform().lastError(), error::WriteProtect);
    EXPECT_NE(lastErrorDetail().find("the image is truncated: 15728640 bytes of 16776704"),
              std::string::npos)
        << lastErrorDetail();
    detachAll();
    EXPECT_EQ(fixtures::fileMd5(cut), cutDigest);
    EXPECT_EQ(fixtures::fileMd5(vhdx), vhdxDigest);

    // A partition of a raw disk: the one stream goes, every byte outside
    // that partition stays.
    const std::string head = fixtures::readBytesAt(disk, 0, 43008 * 512);
    const std::string tail = fixtures::readBytesAt(disk, (43008 + 32768) * 512, 1 << 20);
    ASSERT_TRUE(attachSource(disk.string()).ok);
    EXPECT_TRUE(TFileADS(u"D:\\b.txt").DeleteStream(u"one"));
    Inventory expected = inventoryB_;
    expected.erase("b.txt:one");
    EXPECT_EQ(inventory(u'D'), expected);
    EXPECT_EQ(inventory(u'C'), inventoryA_);
    detachAll();
    EXPECT_EQ(fixtures::readBytesAt(disk, 0, 43008 * 512), head);
    EXPECT_EQ(fixtures::readBytesAt(disk, (43008 + 32768) * 512, 1 << 20), tail);
    const fs::path partition = out / "p3.img";
    // Copies partition 3's sectors out, so the volume checker can inspect the changed volume on
    // its own. The test expects an empty report.
    fixtures::runTool({"dd", "if=" + disk.string(), "of=" + partition.string(), "bs=512",
                       "skip=43008", "count=32768", "status=none"});
    EXPECT_EQ(fixtures::checkVolume(partition), "");
}

// The shadow-copy sample, found through TARNWICK_TEST_DATA (a folder) or the
// folder the build was configured with.
fs::path testDataFolder() {
    // A non-empty environment value takes priority over the folder fixed at build time. With
    // neither, the result is an empty path, which makes the test below skip.
    if (const char* env = std::getenv("TARNWICK_TEST_DATA"); env && *env) {
        return env;
    }
#ifdef TARNWICK_TEST_DATA_DIR
    return TARNWICK_TEST_DATA_DIR;
#else
    return {};
#endif
}

TEST(ShadowCopies, EachStoreIsAReadOnlyLetterAsTheSleuthKitSeesIt) {
    const fs::path archive = testDataFolder() / "windows-vss-volume.tgz";
    if (testDataFolder().empty() || !fs::exists(archive)) {
        GTEST_SKIP() << "windows-vss-volume.tgz not found: set TARNWICK_TEST_DATA or the CMake "
                        "cache variable TARNWICK_TEST_DATA_DIR to the folder holding it";
    }
    fixtures::TempFolder dir;
    fixtures::runTool({"tar", "-xzf", archive.string(), "-C", dir.path().string()});
    const fs::path image = dir / "ntfs.raw";
    ASSERT_TRUE(fs::exists(image));
    // The sample may be sparse, so it is hashed with the fixture's sparse-aware digest. The test
    // compares that digest before and after to show that attaching left the image unchanged.
    const std::string digest = fixtures::sparseFileDigest(image);

    const auto result = attachSource(image.string());
    ASSERT_TRUE(result.ok) << result.error;
    const auto volumes = attachedVolumes();
    // The volume takes the first letter, C, and the two stores follow as D and E, in the order of
    // the stores.
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].label, "ntfs.raw, partition 1");
    EXPECT_FALSE(volumes[0].readOnly);
    EXPECT_EQ(volumes[1].label, "ntfs.raw, partition 1, shadow copy 2020-07-25 12:26:04 UTC");
    EXPECT_EQ(volumes[2].label, "ntfs.raw, partition 1, shadow copy 2020-07-25 12:27:05 UTC");
    EXPECT_TRUE(volumes[1].readOnly && volumes[2].readOnly);
    std::vector<Inventory> stores = {inventory(u'D'), inventory(u'E')};
    for (const auto& store : stores) {
        EXPECT_GT(store.size(), 10u);
    }
    // A store's letter must refuse writes like a container's.
    EXPECT_FALSE(TFileADS(u"D:\\").DeleteStream(u"anything"));
    EXPECT_EQ(currentPlatform().lastError(), error::WriteProtect);
    detachAll();
    EXPECT_EQ(fixtures::sparseFileDigest(image), digest);

    // The Sleuth Kit on libvshadow's own view of each store (FUSE).
    const fs::path mount = dir / "vss";
    fs::create_directory(mount);
    const auto mounted = fixtures::runProcess(
        {"vshadowmount", "-o", std::to_string(2048 * 512), image.string(), mount.string()});
    if (mounted.exitCode != 0) {
        GTEST_SKIP() << "vshadowmount cannot mount here: " << mounted.err;
    }
    for (std::size_t i = 0; i < stores.size(); ++i) {
        SCOPED_TRACE(i + 1);
        std::set<std::string> theirs, ours;
        for (const auto& e : fixtures::tskListing(mount / ("vss" + std::to_string(i + 1)))) {
            // Turns each listing entry into the inventory's key form, "path" or "path:stream", so
            // the two sets compare directly.
            theirs.insert(e.stream.empty() ? e.path : e.path + ":" + e.stream);
        }
        for (const auto& [key, value] : stores[i]) {
            ours.insert(key);
        }
        // The root itself has an empty path in the listing, while the inventory has no key for the
        // root, only ":name" keys for its streams.
        theirs.erase(""); // the root itself
        EXPECT_EQ(ours, theirs);
    }
    fixtures::runProcess({"fusermount", "-u", mount.string()});
}

} // namespace
} // namespace tarnwick::platform
