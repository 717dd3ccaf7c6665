// SPDX-License-Identifier: GPL-3.0-or-later
// Deletes run inside one write session: the source is held for the whole
// session, it must still be the volume that was attached, names are exact,
// every write and flush error is a failure, a write that fails part-way
// leaves the volume marked for a check, and streams a file needs stay. Each
// case is the way a real volume was lost: another writer, a fault in the
// middle, a swapped image, a link, a name that cannot be carried.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "attached_volume.h"
#include "disk_images.h"
#include "image_damage.h"
#include "ntfs_fixture.h"
#include "process.h"
#include "sources/testing.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/md5.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"
#include "volume_checks.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using sources::testing::failVolumeWrites;

// Reads the whole file as bytes and returns its MD5 in hex. The swap and fault tests compare two
// digests to prove that a refused write left every byte alone. A file that cannot be opened yields
// an empty byte list rather than an error.
std::string digest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return MD5DigestToHex(MD5OfBytes(bytes));
}

// Returns the stream list that TFileADS enumerates for the file, as {name, size} pairs. The tests
// compare it with literal arrays. The return value of EnumStreams is not checked.
TADSObjectArray streamsOf(const Path& file) {
    TADSObjectArray streams;
    TFileADS(file).EnumStreams(streams);
    return streams;
}

// Lists the folder with the "*.*" pattern appended directly, so the folder must end in a backslash
// ("C:\\" gives "C:\\*.*"). Returns the fileId of the last entry whose name matches exactly.
// Returns 0 when there is no such entry or the listing cannot be opened.
std::uint64_t fileReferenceOf(const Path& folder, const std::u16string& name) {
    auto& p = currentPlatform();
    FindData data;
    FindHandle h = p.findFirstFile(folder + u"*.*", data);
    std::uint64_t found = 0;
    if (h != InvalidFindHandle) {
        do {
            // The comparison is case-sensitive, matching the exact-name rule the session itself
            // keeps.
            if (data.fileName() == name) {
                found = data.fileId;
            }
        } while (p.findNextFile(h, data));
        // The handle is closed only on the branch where it was opened.
        p.findClose(h);
    }
    return found;
}

// Turns write faults off at scope exit, using the same (0, 0, false) call the tests use to clear
// them. A failed expectation in the middle of a test therefore cannot leave faults active for the
// tests that follow.
struct NoFaults {
    ~NoFaults() { failVolumeWrites(0, 0, false); }
};

// The two streams differ only in case. Deleting "i" must remove only "i", and a second delete of
// "i" must fail rather than fall through to "I".
TEST(WriteSession, DeletesTheExactNameOnlyNeverItsCaseTwin) {
    fixtures::AttachedVolume vol(R"(
stream a.txt:i "lower"
stream a.txt:I "UPPER"
)");
    // Every DeleteStream below runs inside this one session. finish() returns 0 when the session's
    // changes were all written.
    WriteBatch batch(u'C');
    EXPECT_TRUE(TFileADS(u"C:\\a.txt").DeleteStream(u"i"));
    // Named twice in one run, or gone by the time of the delete: the twin
    // that differs in case is another stream.
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"i"));
    EXPECT_EQ(currentPlatform().lastError(), error::FileNotFound);
    // The detail names the surviving case twin, so the failure explains itself rather than looking
    // like a plain missing stream.
    EXPECT_NE(lastErrorDetail().find("'I'"), std::string::npos) << lastErrorDetail();
    EXPECT_EQ(batch.finish(), 0u);
    // Size 5 is the length of "UPPER": the twin's data is untouched, not merely its name.
    EXPECT_EQ(streamsOf(u"C:\\a.txt"), (TADSObjectArray{{u"I", 5}}));
}

// DeleteStream's second argument is the file reference a listing reported. When the record under
// the name no longer matches it, the delete is refused with ChangedSinceScan.
TEST(WriteSession, AFileThatIsNoLongerTheOneListedIsLeftAlone) {
    fixtures::AttachedVolume vol(R"(
stream a.txt:s "1"
stream b.txt:s "2"
)");
    const std::uint64_t a = fileReferenceOf(u"C:\\", u"a.txt");
    const std::uint64_t b = fileReferenceOf(u"C:\\", u"b.txt");
    // The top 16 bits hold the sequence number. If they were 0, the second stale value below would
    // only be testing the record number.
    ASSERT_NE(a >> 48, 0u) << "listings carry the sequence number";
    // Another record under the name, or the same record used again by a
    // later file (its sequence number moved on).
    for (const std::uint64_t stale : {b, a + (std::uint64_t(1) << 48)}) {
        // The first stale value is b.txt's reference, which is another record. The second is
        // a.txt's own record with its sequence number one higher, as a reused record would have.
        EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"s", stale));
        EXPECT_EQ(currentPlatform().lastError(), error::ChangedSinceScan);
    }
    // Size 1 is the single byte "1": both refusals left the stream in place.
    EXPECT_EQ(streamsOf(u"C:\\a.txt"), (TADSObjectArray{{u"s", 1}}));
    // With the reference taken from the listing the same call succeeds, so the refusals came from
    // the reference alone.
    EXPECT_TRUE(TFileADS(u"C:\\a.txt").DeleteStream(u"s", a));
}

// Some names are refused because of what the stream is: WofCompressedData on a file marked
// WOF-compressed, and the metadata streams $Secure:$SDS and $BadClus:$Bad. Each refusal must give
// ProtectedStream with a reason and leave the stream list as it was.
TEST(WriteSession, StreamsAFileOrTheVolumeNeedsAreNeverDeleted) {
    fixtures::TempVolume vol(R"(
file Windows/sys.dll
stream Windows/sys.dll:WofCompressedData size=20000 random
stream Windows/sys.dll:Zone.Identifier "[ZoneTransfer]"
stream plain.txt:WofCompressedData "not a compressed file's"
)");
    // The image is marked only after it is built, and only then attached, once every earlier
    // source has been detached.
    fixtures::markWofCompressed(vol.path(), "Windows/sys.dll");
    detachAll();
    ASSERT_TRUE(attachSource(vol.path().string()).ok);
    // reason is a substring that the error detail must contain for that file.
    struct Case {
        Path file;
        std::u16string stream;
        const char* reason;
    };
    for (const Case& c :
         {Case{u"C:\\Windows\\sys.dll", u"WofCompressedData", "compressed contents"},
          Case{u"C:\\$Secure", u"$SDS", "own metadata"},
          Case{u"C:\\$BadClus", u"$Bad", "own metadata"}}) {
        // The snapshot taken before the call proves that the refusal changed nothing.
        const auto before = streamsOf(c.file);
        EXPECT_FALSE(TFileADS(c.file).DeleteStream(c.stream)) << toUtf8(c.file);
        EXPECT_EQ(currentPlatform().lastError(), error::ProtectedStream) << toUtf8(c.file);
        EXPECT_NE(lastErrorDetail().find(c.reason), std::string::npos) << lastErrorDetail();
        EXPECT_EQ(streamsOf(c.file), before);
    }
    // The same names elsewhere are ordinary streams.
    EXPECT_TRUE(TFileADS(u"C:\\Windows\\sys.dll").DeleteStream(u"Zone.Identifier"));
    EXPECT_TRUE(TFileADS(u"C:\\plain.txt").DeleteStream(u"WofCompressedData"));
    detachAll();
    // An empty report from checkVolume is what the test accepts as a consistent volume after the
    // permitted deletes.
    EXPECT_EQ(fixtures::checkVolume(vol.path()), "");
}

// The volume is attached by path, and then the path is made to lead to different bytes. The
// session must notice this and write nothing to whatever now sits at the path.
TEST(WriteSession, AnImageSwappedAfterItWasAttachedIsNeverWritten) {
    const fs::path dir = fixtures::newTempFolder("tarnwick-swap");
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "other");
    // All three images are built from the same description, so only their identity, not their
    // contents, can tell them apart.
    const std::string description = "stream a.txt:s \"1\"";
    fixtures::makeVolume(dir / "a" / "m.img", description);
    fixtures::makeVolume(dir / "other" / "m.img", description);
    fixtures::makeVolume(dir / "b.img", description);
    // Taken before the first swap renames b.img over a/m.img.
    const std::string otherSum = digest(dir / "b.img");
    struct Swap {
        const char* what;
        std::function<void()> apply;
        fs::path written; // where the name leads afterwards
    };
    // Swap one renames another image file onto the attached name. Swap two moves folder a aside
    // and puts a link named a in its place, pointing to a folder that holds a look-alike image.
    const std::vector<Swap> swaps = {
        {"another image renamed over it", [&] { fs::rename(dir / "b.img", dir / "a" / "m.img"); },
         dir / "a" / "m.img"},
        {"its folder replaced by a link",
         [&] {
             fs::rename(dir / "a", dir / "a.old");
             fs::create_directory_symlink(dir / "other", dir / "a");
         },
         dir / "other" / "m.img"},
    };
    // Each round detaches everything and attaches "a/m.img" afresh, so each swap happens after a
    // clean attach.
    for (const Swap& swap : swaps) {
        detachAll();
        ASSERT_TRUE(attachSource((dir / "a" / "m.img").string()).ok) << swap.what;
        swap.apply();
        // The digest is taken after the swap and before the delete, so only writes made by the
        // delete could change it.
        const std::string sum = digest(swap.written);
        EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"s")) << swap.what;
        EXPECT_EQ(currentPlatform().lastError(), error::ChangedSinceScan) << swap.what;
        EXPECT_EQ(digest(swap.written), sum) << swap.what;
    }
    detachAll();
    // After round one, a/m.img holds the former b.img. Round two renames folder a to a.old, so
    // a.old/m.img must still carry b.img's original digest.
    EXPECT_EQ(digest(dir / "a.old" / "m.img"), otherSum);
    fs::remove_all(dir);
}

TEST(WriteSession, AnotherVolumeWrittenOverTheSameFileIsNeverWritten) {
    // The patch changes the image in place, so the path and the file stay the same but the bytes
    // no longer belong to the volume that was attached.
    fixtures::AttachedVolume vol("stream a.txt:s \"1\"");
    // The same file, another volume in it: its serial number differs.
    fixtures::patchImage(vol.image(), 0x48, "\x01\x02\x03\x04\x05\x06\x07\x08");
    // Taken after the patch, so the comparison below covers only the refused delete.
    const std::string sum = digest(vol.image());
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"s"));
    EXPECT_EQ(currentPlatform().lastError(), error::ChangedSinceScan);
    EXPECT_NE(lastErrorDetail().find("serial number"), std::string::npos) << lastErrorDetail();
    EXPECT_EQ(digest(vol.image()), sum) << "not a byte written, the volume's log included";
}

// A write fault inside a.txt's record makes the delete fail part-way. The volume must then be
// marked for a check and refused from that point on, including after it is attached again.
TEST(WriteSession, ARecordThatCannotBeWrittenLeavesTheVolumeMarkedForACheck) {
    NoFaults restore;
    fixtures::AttachedVolume vol(R"(
stream a.txt:big size=65536 random
stream a.txt:keep "kept"
stream b.txt:other "other"
)");
    // The low 48 bits of the reference are the record number; the mask drops the sequence number
    // in the top 16.
    const std::uint64_t record = fileReferenceOf(u"C:\\", u"a.txt") & 0xFFFFFFFFFFFFull;
    const std::uint64_t at = fixtures::mftRecordOffset(vol.image(), record);
    // Fails writes to the 1024 bytes starting at that record's offset in the image. The flush
    // itself is left working.
    failVolumeWrites(at, 1024, false);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"big"));
    EXPECT_EQ(currentPlatform().lastError(), error::VolumeNeedsCheck);
    EXPECT_NE(lastErrorDetail().find("marked to be checked"), std::string::npos)
        << lastErrorDetail();
    // With faults cleared, any refusal after this point comes from the volume's mark and not from
    // the injected fault.
    failVolumeWrites(0, 0, false);
    // Nothing more is written to it, now or after it is attached again.
    EXPECT_FALSE(TFileADS(u"C:\\b.txt").DeleteStream(u"other"));
    EXPECT_EQ(currentPlatform().lastError(), error::VolumeNeedsCheck);
    detachAll();
    // The mark is checked in the image file after detaching, so it was written to disk and not
    // just held in memory.
    EXPECT_TRUE(fixtures::markedDirty(vol.image()));
    ASSERT_TRUE(attachSource(vol.image().string()).ok);
    EXPECT_FALSE(TFileADS(u"C:\\b.txt").DeleteStream(u"other"));
    EXPECT_EQ(currentPlatform().lastError(), error::VolumeNeedsCheck);
    // b.txt's stream, size 5 for "other", survived every refused attempt.
    EXPECT_EQ(streamsOf(u"C:\\b.txt"), (TADSObjectArray{{u"other", 5}}));
}

// When only the final flush fails, the operation is reported as a WriteFault, both for a single
// delete and for a batch.
TEST(WriteSession, AFlushThatFailsIsNoSuccess) {
    NoFaults restore;
    fixtures::AttachedVolume vol(R"(
stream a.txt:one "1"
stream a.txt:two "22"
)");
    // The third argument turns on flush failure with an empty write range, so the record writes
    // themselves succeed.
    failVolumeWrites(0, 0, true);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
    EXPECT_EQ(currentPlatform().lastError(), error::WriteFault);
    {
        // In a batch the deletes are done only when finish() says so.
        WriteBatch batch(u'C');
        // The return value is not checked because inside a batch the outcome is reported by
        // finish().
        TFileADS(u"C:\\a.txt").DeleteStream(u"two");
        // finish() returns the error code itself, not a count.
        EXPECT_EQ(batch.finish(), error::WriteFault);
        EXPECT_NE(lastErrorDetail().find("writing the changes back"), std::string::npos)
            << lastErrorDetail();
    }
}

// Other writers, found or kept out for the whole session: mounts in other
// mount namespaces, loop devices, a mount started meanwhile, and mounted
// folders whose paths lead out of the volume. Each needs root and FUSE or
// loop devices; skipped where they are not available.
class OtherWriters : public ::testing::Test {
protected:
    // The image holds streams "one" and "two", a stream named U+FFFD (written here as its UTF-8
    // bytes) with 11 bytes of data, and a folder "dir" that one test uses as a bind-mount target.
    void SetUp() override {
        dir_ = fixtures::newTempFolder("tarnwick-writers");
        fs::create_directories(dir_ / "mnt");
        image_ = dir_ / "m.img";
        fixtures::makeVolume(image_, "stream a.txt:one \"1\"\nstream a.txt:two \"2\"\n"
                                     "stream a.txt:\xEF\xBF\xBD \"replacement\"\ndir dir");
    }
    // Each cleanup command runs whether or not the test created that mount or device, and failures
    // are ignored. The last step waits up to 50 × 100 ms, about 5 s, for any process naming the
    // image to exit before the folder is removed.
    void TearDown() override {
        detachAll();
        for (const auto& point : binds_) {
            fixtures::runProcess({"umount", point});
        }
        fixtures::runProcess({"fusermount", "-u", (dir_ / "mnt").string()});
        // A mount in another namespace goes with its daemon.
        fixtures::runProcess({"pkill", "-f", image_.string()});
        if (!loop_.empty()) {
            fixtures::runProcess({"losetup", "-d", loop_});
        }
        for (int i = 0;
             i < 50 && fixtures::runProcess({"pgrep", "-f", image_.string()}).exitCode == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        fs::remove_all(dir_);
    }
    // Runs ntfs-3g with the given -o options, mounting the image on dir_/mnt. Callers check
    // exitCode.
    fixtures::ProcessResult mount(const std::string& options) {
        return fixtures::runProcess(
            {"ntfs-3g", "-o", options, image_.string(), (dir_ / "mnt").string()});
    }
    // FUSE mounting needs an effective uid of 0 and the /dev/fuse device.
    bool fuse() {
        if (::geteuid() != 0 || !fs::exists("/dev/fuse")) {
            return false;
        }
        return true;
    }
    // Stores the device name in loop_ so that TearDown can detach it.
    bool loop() {
        loop_ = fixtures::attachLoopDevice(image_.string(), {});
        return !loop_.empty();
    }
    fs::path dir_, image_;
    std::string loop_;
    std::vector<std::string> binds_;
};

// The mount is made in a private mount namespace, so it appears in no mount table here. It can
// only be found through the process that holds the image.
TEST_F(OtherWriters, AMountInAnotherMountNamespaceIsFound) {
    if (!fuse() || fixtures::runProcess({"unshare", "-m", "--propagation", "private", "ntfs-3g",
                                         image_.string(), (dir_ / "mnt").string()})
                           .exitCode != 0) {
        GTEST_SKIP() << "mount namespaces or FUSE are not available here";
    }
    // Not in this namespace's mount table: only its daemon shows it.
    ASSERT_TRUE(attachSource(image_.string()).ok);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
    EXPECT_EQ(currentPlatform().lastError(), error::SharingViolation);
    EXPECT_NE(lastErrorDetail().find("open for writing in process"), std::string::npos)
        << lastErrorDetail();
}

// ntfs-3g mounts the image by its file name, while the session attaches the loop device. The
// writer must still be found across the two names, and the detail must name ntfs-3g.
TEST_F(OtherWriters, ALoopDeviceOfAnImageMountedByItsFileNameIsNotWritten) {
    if (!fuse() || !loop() || mount("rw").exitCode != 0) {
        GTEST_SKIP() << "loop devices or FUSE are not available here";
    }
    ASSERT_TRUE(attachSource(loop_).ok);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
    EXPECT_EQ(currentPlatform().lastError(), error::SharingViolation);
    EXPECT_NE(lastErrorDetail().find("ntfs-3g"), std::string::npos) << lastErrorDetail();
}

// The session keeps others out of the image as well as finding them: a read-write mount must fail
// while the batch is open.
TEST_F(OtherWriters, NoMountStartsWhileASessionHoldsTheImage) {
    if (!fuse()) {
        GTEST_SKIP() << "FUSE is not available here";
    }
    ASSERT_TRUE(attachSource(image_.string()).ok);
    {
        WriteBatch batch(u'C');
        EXPECT_TRUE(TFileADS(u"C:\\a.txt").DeleteStream(u"one"));
        EXPECT_NE(mount("rw").exitCode, 0) << "ntfs-3g mounted the image during a session";
        EXPECT_EQ(batch.finish(), 0u);
    }
    // Runs after the block has closed, once the batch has finished and been destroyed, which is
    // when the image is released.
    EXPECT_EQ(mount("rw").exitCode, 0) << "the image is free again after the session";
}

// The volume is attached as an ntfs-3g mounted folder. A symlink and, where possible, a bind mount
// inside it lead to a host folder. A stream delete through either path must be refused with
// AccessDenied.
TEST_F(OtherWriters, AMountedFolderIsNeverLeftThroughALinkOrAMount) {
    if (!fuse() || mount("streams_interface=windows").exitCode != 0) {
        GTEST_SKIP() << "FUSE is not available here";
    }
    // Outside the volume: a file that a stream path through the link names.
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    // Outside the volume, a stream named s could be reached as the plain file "f:s" or as the
    // xattr user.s. Both are created so that either kind of escape would show.
    std::ofstream(outside / "f") << "outside";
    std::ofstream(outside / "f:s") << "the stream path's file";
    ::setxattr((outside / "f").c_str(), "user.s", "x", 1, 0);
    fs::create_directory_symlink(outside, dir_ / "mnt" / "link");
    // The bind mount needs privileges. Without it, only the symlink path is tested.
    if (fixtures::runProcess({"mount", "--bind", outside.string(), (dir_ / "mnt" / "dir").string()})
            .exitCode == 0) {
        binds_.push_back((dir_ / "mnt" / "dir").string());
    }
    ASSERT_TRUE(attachSource((dir_ / "mnt").string()).ok);
    std::vector<Path> ways{u"C:\\link\\f"};
    if (!binds_.empty()) {
        ways.push_back(u"C:\\dir\\f");
    }
    for (const Path& file : ways) {
        EXPECT_FALSE(TFileADS(file).DeleteStream(u"s")) << toUtf8(file);
        EXPECT_EQ(currentPlatform().lastError(), error::AccessDenied) << toUtf8(file);
    }
    EXPECT_TRUE(fs::exists(outside / "f:s"));
    char value[4] = {};
    // getxattr returns 1, the length of "x": the attribute is still present.
    EXPECT_EQ(::getxattr((outside / "f").c_str(), "user.s", value, sizeof value), 1);
}

// Stream names that contain a lone surrogate cannot be carried by a mounted folder. They must be
// refused with InvalidName, never mapped to U+FFFD and allowed to delete the stream that really
// has that name.
TEST_F(OtherWriters, ANameAMountedFolderCannotCarryIsRefusedNotApproximated) {
    if (!fuse() || mount("streams_interface=windows").exitCode != 0) {
        GTEST_SKIP() << "FUSE is not available here";
    }
    ASSERT_TRUE(attachSource((dir_ / "mnt").string()).ok);
    const std::u16string lone = std::u16string(u"x") + char16_t(0xDC00);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(lone));
    EXPECT_EQ(currentPlatform().lastError(), error::InvalidName);
    EXPECT_FALSE(TFileADS(u"C:\\a.txt").DeleteStream(std::u16string(1, char16_t(0xD800))));
    const auto streams = streamsOf(u"C:\\a.txt");
    // Size 11 is "replacement": the U+FFFD stream survived both refused names.
    EXPECT_NE(std::find(streams.begin(), streams.end(), TADSObject{u"\uFFFD", 11}), streams.end());
    // A normal delete still succeeds afterwards, so the refusals did not end the session.
    EXPECT_TRUE(TFileADS(u"C:\\a.txt").DeleteStream(u"two"));
}

} // namespace
} // namespace tarnwick::platform
