// SPDX-License-Identifier: GPL-3.0-or-later
// A delete removes exactly the confirmed stream or says why not: on real
// volumes, with names that differ in case only, names no path can carry,
// volumes another driver holds and media that cannot be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "attached_volume.h"
#include "disk_images.h"
#include "ntfs/testing.h"
#include "ntfs_fixture.h"
#include "process.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/md5.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// Hashes the whole image file, so the test can show that it was not changed by a single byte.
std::string digest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return MD5DigestToHex(MD5OfBytes(bytes));
}

// Every file and stream the other tool sees, as "path:stream=size".
std::set<std::string> tskView(const fs::path& image) {
    std::set<std::string> out;
    for (const auto& e : fixtures::tskListing(image)) {
        out.insert(e.path + ":" + e.stream + "=" + std::to_string(e.size));
    }
    return out;
}

// Returns what is in a but not in b. set_difference needs sorted input, which std::set provides.
std::vector<std::string> difference(const std::set<std::string>& a,
                                    const std::set<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Reads up to 1 MiB of the named stream. Failure returns a marker that cannot be confused with
// empty content.
std::string readAll(const Path& file, const std::u16string& stream) {
    std::vector<std::uint8_t> bytes;
    if (!TFileADS(file).ReadStream(u":" + stream, bytes, 1 << 20)) {
        return "<cannot open>";
    }
    return std::string(bytes.begin(), bytes.end());
}

// The folder must end in a backslash, because "*.*" is appended directly. A failed first search
// yields an empty list.
std::vector<std::u16string> names(const Path& folder) {
    auto& p = currentPlatform();
    std::vector<std::u16string> out;
    FindData data;
    FindHandle h = p.findFirstFile(folder + u"*.*", data);
    if (h == InvalidFindHandle) {
        return out;
    }
    do {
        if (data.fileName() != u"." && data.fileName() != u"..") {
            out.push_back(data.fileName());
        }
    } while (p.findNextFile(h, data));
    // The handle is closed only after a successful first search.
    p.findClose(h);
    return out;
}

TEST(DeleteSafety, NamesThatDifferInCaseOnlyStayApart) {
    fixtures::TempVolume vol(R"(
stream dir/a.txt:shared "lower"
stream dir/A.txt:shared "UPPER"
stream dir/A.txt:Only "only upper"
)");
    const auto before = tskView(vol.path());
    // Reattaching makes the engine read the image exactly as the builder left it.
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    auto listed = names(u"C:\\dir\\");
    std::sort(listed.begin(), listed.end());
    // Both spellings are listed as separate files.
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"A.txt", u"a.txt"}));
    EXPECT_EQ(readAll(u"C:\\dir\\a.txt", u"shared"), "lower");
    EXPECT_EQ(readAll(u"C:\\dir\\A.txt", u"shared"), "UPPER");
    // Where no exact name exists, a name in another case is taken, as Windows does.
    EXPECT_EQ(readAll(u"C:\\DIR\\A.txt", u"ONLY"), "only upper");

    ASSERT_TRUE(TFileADS(u"C:\\dir\\A.txt").DeleteStream(u"shared"));
    EXPECT_EQ(readAll(u"C:\\dir\\a.txt", u"shared"), "lower");
    EXPECT_EQ(readAll(u"C:\\dir\\A.txt", u"shared"), "<cannot open>");
    detachAll();
    // Exactly one entry disappears, the 5-byte UPPER stream of A.txt, and nothing appears.
    // checkVolume returning "" means the consistency check found nothing to report.
    EXPECT_EQ(difference(before, tskView(vol.path())),
              std::vector<std::string>{"dir/A.txt:shared=5"});
    EXPECT_TRUE(difference(tskView(vol.path()), before).empty());
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");
}

TEST(DeleteSafety, NamesAPathCannotCarryAreReportedNeverAliased) {
    fixtures::TempVolume vol(R"(
stream victim.txt:s "victim's stream"
dir sub
stream sub/plain.txt:p "plain"
)");
    // Puts three entries in sub whose names no path component can carry: one with backslashes, one
    // with a colon, and one named "..".
    fixtures::addOddEntry(vol.path(), {u"sub"}, u"..\\victim.txt", false, u"s", "impostor");
    fixtures::addOddEntry(vol.path(), {u"sub"}, u"x:y", false, u"t", "colon");
    fixtures::addOddEntry(vol.path(), {u"sub"}, u"..", false, u"u", "dots");
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    // This first drain discards anything reported during attach, so the later call returns only
    // what the listing skipped.
    takeSkippedEntries();

    EXPECT_EQ(names(u"C:\\sub\\"), std::vector<std::u16string>{u"plain.txt"});
    std::set<std::string> reported;
    for (const auto& s : takeSkippedEntries()) {
        reported.insert(toUtf8(s.path));
        EXPECT_FALSE(s.reason.empty());
    }
    EXPECT_EQ(reported,
              (std::set<std::string>{"C:\\sub\\..\\victim.txt", "C:\\sub\\x:y", "C:\\sub\\.."}));

    // The path that looks like the odd name reaches nothing at all.
    for (const Path path : {u"C:\\sub\\..\\victim.txt", u"C:\\sub\\.\\plain.txt"}) {
        EXPECT_FALSE(TFileADS(path).DeleteStream(u"s")) << toUtf8(path);
        EXPECT_EQ(currentPlatform().lastError(), error::InvalidName) << toUtf8(path);
    }
    EXPECT_EQ(readAll(u"C:\\victim.txt", u"s"), "victim's stream");
    detachAll();
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");
}

TEST(DeleteSafety, UnpairedSurrogatesSurviveFromListingToDelete) {
    // More folders than the listing cache holds, so the odd one is found
    // again from the disk.
    std::string description;
    // Makes eight folders, f0 to f7, each holding x.txt with stream s.
    for (int i = 0; i < 8; ++i) {
        description += "stream f" + std::to_string(i) + "/x.txt:s \"" + std::to_string(i) + "\"\n";
    }
    fixtures::TempVolume vol(description);
    // The name contains a lone high surrogate, 0xD800. It has to survive unchanged from the
    // listing into the path used for the delete.
    const std::u16string odd = std::u16string(u"odd") + char16_t(0xD800) + u"dir";
    fixtures::addOddEntry(vol.path(), {}, odd, true);
    fixtures::addOddEntry(vol.path(), {odd}, u"file.txt", false, u"s", "found");
    const auto before = tskView(vol.path());
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    const auto root = names(u"C:\\");
    ASSERT_NE(std::find(root.begin(), root.end(), odd), root.end());
    for (int i = 0; i < 8; ++i) {
        names(u"C:\\f" + fromUtf8(std::to_string(i)) + u"\\");
    }
    const Path file = u"C:\\" + odd + u"\\file.txt";
    EXPECT_EQ(names(u"C:\\" + odd + u"\\"), std::vector<std::u16string>{u"file.txt"});
    EXPECT_EQ(readAll(file, u"s"), "found");
    ASSERT_TRUE(TFileADS(file).DeleteStream(u"s"));
    detachAll();
    // Only the one stream of the odd file is gone.
    EXPECT_EQ(difference(before, tskView(vol.path())).size(), 1u);
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");
}

TEST(DeleteSafety, RefusedWhereTheMediumCannotBeWritten) {
    // Making the image read-only for everyone must make the delete fail with WriteProtect, leave
    // the stream readable and leave the image digest unchanged.
    fixtures::TempVolume vol("stream a.txt:one \"1\"");
    const std::string sum = digest(vol.path());
    fs::permissions(vol.path(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
    EXPECT_EQ(currentPlatform().lastError(), error::WriteProtect);
    EXPECT_NE(lastErrorDetail().find("write-protected"), std::string::npos) << lastErrorDetail();
    EXPECT_EQ(readAll(u"C:\\a.txt", u"one"), "1");
    detachAll();
    EXPECT_EQ(digest(vol.path()), sum);
}

TEST(DeleteSafety, NamesThatCarryATypeOrNulAreRefusedByTheEngine) {
    fixtures::AttachedVolume vol("stream a.txt:one \"1\"");
    // Refused names: a bare type suffix, a name with a type, a name with an embedded NUL (kept by
    // the length-4 constructor), a path component, and the empty name. The empty name is not read
    // back, because ":" plus nothing would address the main data.
    for (const std::u16string& name :
         {std::u16string(u":$DATA"), std::u16string(u"one:$DATA"), std::u16string(u"o\0ne", 4),
          std::u16string(u"..\\one"), std::u16string()}) {
        EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(name));
        EXPECT_EQ(currentPlatform().lastError(), error::InvalidName);
        std::vector<std::uint8_t> bytes;
        if (!name.empty()) {
            EXPECT_FALSE(TFileADS(u"C:\\a.txt").ReadStream(u":" + name, bytes, 10));
        }
    }
    // The buffer starts with one byte, so reading the empty main data must clear it.
    std::vector<std::uint8_t> main{1};
    EXPECT_TRUE(TFileADS(u"C:\\a.txt").ReadStream(u"", main, 10));
    EXPECT_TRUE(main.empty());
    EXPECT_EQ(readAll(u"C:\\a.txt", u"one"), "1");
}

TEST(DeleteSafety, ADeleteThatCannotBeReadBackIsNotReportedDone) {
    fixtures::AttachedVolume vol(R"(
stream a.txt:one "1"
stream a.txt:two "22"
)");
    // The test hook is set to 2 around this delete and back to 0 afterwards.
    ntfs::testing::failReadOnlyMounts(2);
    // Written, but not read back from the disk: not reported as done.
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
    EXPECT_EQ(currentPlatform().lastError(), error::DeleteNotVerified);
    // The next use opens the volume again.
    ntfs::testing::failReadOnlyMounts(0);
    TADSObjectArray streams;
    TFileADS(u"C:\\a.txt").EnumStreams(streams);
    // The write did take effect: only "two", 2 bytes long, remains.
    EXPECT_EQ(streams, (TADSObjectArray{{u"two", 2}}));
}

TEST(DeleteSafety, ABatchSharesOneWriteAndChecksEachDelete) {
    fixtures::TempVolume vol(R"(
stream a.txt:one "1"
stream a.txt:two "22"
stream b.txt:three "333"
stream b.txt:keep "4444"
)");
    const auto before = tskView(vol.path());
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    {
        // Deletes on C between the batch's creation and finish share one write. finish returns 0
        // when every delete held, and the inner scope ends the batch before the later read.
        WriteBatch batch(u'C');
        EXPECT_TRUE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
        EXPECT_TRUE(TFileADS(u"C:\\a.txt").DeleteStream(u"two"));
        EXPECT_TRUE(TFileADS(u"C:\\b.txt").DeleteStream(u"three"));
        // Inside the batch, a second delete of a stream already removed fails.
        EXPECT_FALSE(TFileADS(u"C:\\b.txt").DeleteStream(u"three")) << "already gone";
        EXPECT_EQ(batch.finish(), 0u) << lastErrorDetail();
    }
    EXPECT_EQ(readAll(u"C:\\b.txt", u"keep"), "4444");
    detachAll();
    // Exactly the three deleted streams are gone, each with its size.
    EXPECT_EQ(difference(before, tskView(vol.path())),
              (std::vector<std::string>{"a.txt:one=1", "a.txt:two=2", "b.txt:three=3"}));
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");
}

// Volumes another driver holds: a FUSE mount of the image, a loop device
// backed by it, a read-only loop device. Each needs root and the kernel's
// help; skipped where they are not available.
class HeldVolume : public ::testing::Test {
protected:
    // Each test gets a fresh folder with a mount point and an image holding a file stream and a
    // root stream.
    void SetUp() override {
        dir_ = fixtures::newTempFolder("tarnwick-held");
        fs::create_directories(dir_ / "mnt");
        image_ = dir_ / "m.img";
        fixtures::makeVolume(image_, "stream a.txt:one \"1\"\nstream :volume.tag \"real\"");
    }
    // The engine detaches first. Then only what this test set up is undone: the mount if it
    // succeeded, and the loop device if one was made.
    void TearDown() override {
        detachAll();
        if (mounted_) {
            fixtures::runProcess({"fusermount", "-u", (dir_ / "mnt").string()});
        }
        if (!loop_.empty()) {
            fixtures::runProcess({"losetup", "-d", loop_});
        }
        fs::remove_all(dir_);
    }
    // mounted_ records success, so TearDown runs fusermount only for a real mount.
    bool mount(const std::string& options) {
        mounted_ = fixtures::runProcess(
                       {"ntfs-3g", "-o", options, image_.string(), (dir_ / "mnt").string()})
                       .exitCode == 0;
        return mounted_;
    }
    // Keeps the device path, or an empty string on failure; "-r" asks for a read-only device.
    bool loop(bool readOnly) {
        loop_ =
            fixtures::attachLoopDevice(image_.string(), readOnly ? std::vector<std::string>{"-r"}
                                                                 : std::vector<std::string>{});
        return !loop_.empty();
    }
    fs::path dir_, image_;
    bool mounted_ = false;
    std::string loop_;
};

TEST_F(HeldVolume, AnImageMountedElsewhereIsNeverWritten) {
    if (!mount("streams_interface=windows")) {
        GTEST_SKIP() << "FUSE is not available here";
    }
    ASSERT_TRUE(attachSource(image_.string()).ok);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
    EXPECT_EQ(currentPlatform().lastError(), error::SharingViolation);
    EXPECT_NE(lastErrorDetail().find((dir_ / "mnt").string()), std::string::npos)
        << "the error names the mount: " << lastErrorDetail();
    // With this stream interface the mount exposes the stream as "a.txt:one", which shows it is
    // untouched.
    std::ifstream stream(dir_ / "mnt" / "a.txt:one");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "1");
}

TEST_F(HeldVolume, AnImageBehindALoopDeviceIsNeverWritten) {
    if (!loop(false)) {
        GTEST_SKIP() << "loop devices are not available here";
    }
    ASSERT_TRUE(attachSource(image_.string()).ok);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
    EXPECT_EQ(currentPlatform().lastError(), error::SharingViolation);
    // The error detail must name the loop device holding the image.
    EXPECT_NE(lastErrorDetail().find(loop_), std::string::npos) << lastErrorDetail();
    EXPECT_EQ(readAll(u"C:\\a.txt", u"one"), "1");
}

TEST_F(HeldVolume, AReadOnlyDeviceRefusesWithItsReason) {
    if (!loop(true)) {
        GTEST_SKIP() << "loop devices are not available here";
    }
    // This attaches the read-only device itself, not the image behind it.
    ASSERT_TRUE(attachSource(loop_).ok);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
    EXPECT_EQ(currentPlatform().lastError(), error::WriteProtect);
    EXPECT_NE(lastErrorDetail().find("read-only"), std::string::npos) << lastErrorDetail();
    EXPECT_EQ(readAll(u"C:\\a.txt", u"one"), "1");
}

TEST_F(HeldVolume, RootStreamsOfAMountStayInsideIt) {
    if (!mount("streams_interface=windows")) {
        GTEST_SKIP() << "FUSE is not available here";
    }
    // A file beside the mount point with the name a careless join would make.
    const fs::path decoy = dir_ / "mnt:volume.tag";
    // The decoy would receive the stream calls if the root stream path were made by joining "mnt"
    // and ":volume.tag" as plain text.
    std::ofstream(decoy) << "decoy!";
    ASSERT_TRUE(attachSource((dir_ / "mnt").string()).ok);
    TADSObjectArray streams;
    TFileADS(u"C:\\").EnumStreams(streams);
    EXPECT_EQ(streams, (TADSObjectArray{{u"volume.tag", 4}}));
    EXPECT_EQ(readAll(u"C:\\", u"volume.tag"), "real");
    // Deleting through the mount works, and the decoy beside it keeps its content.
    EXPECT_TRUE(TFileADS(u"C:\\").DeleteStream(u"volume.tag"));
    streams.clear();
    TFileADS(u"C:\\").EnumStreams(streams);
    EXPECT_TRUE(streams.empty());
    std::ifstream in(decoy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "decoy!");
}

} // namespace
} // namespace tarnwick::platform
