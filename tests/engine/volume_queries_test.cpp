// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>

#include "attached_volume.h"
#include "scripted_platform.h"
#include "tarnwick/engine/volume_queries.h"

namespace tarnwick {
namespace {

using platform::DriveType;

// Describes one fake drive: the type the system reports for it and its file-system name.
struct FakeDrive {
    DriveType type;
    std::u16string fileSystem; // empty: the volume information cannot be read
};

// A machine with the given drives, as the system would report them.
class FakeMachine : public fixtures::ScriptedPlatform {
public:
    // Builds the drive-string list as consecutive "X:\" roots, each ending in its own NUL. Both
    // hooks then look a drive up by the first character of the root they are given.
    explicit FakeMachine(std::map<char16_t, FakeDrive> drives) : drives_(std::move(drives)) {
        for (const auto& [letter, drive] : drives_) {
            driveStrings += std::u16string{letter, u':', u'\\', u'\0'};
        }
        onDriveType = [this](const Path& root) {
            const auto it = drives_.find(root[0]);
            // Letters without an entry answer NoRootDir.
            return it == drives_.end() ? DriveType::NoRootDir : it->second.type;
        };
        onVolumeInformation = [this](const Path& root, platform::VolumeInformation& info) {
            const auto it = drives_.find(root[0]);
            // An empty file-system name makes the query fail, the way an unreadable volume does.
            if (it == drives_.end() || it->second.fileSystem.empty()) {
                return false;
            }
            info.fileSystemName = it->second.fileSystem;
            info.volumeName = u"LABEL";
            info.serialNumber = 7;
            return true;
        };
    }

private:
    std::map<char16_t, FakeDrive> drives_;
};

TEST(VolumeQueries, ListsFixedNtfsDrivesOnly) {
    FakeMachine machine({
        {u'C', {DriveType::Fixed, u"NTFS"}},
        {u'D', {DriveType::Fixed, u"ntfs"}},
        {u'E', {DriveType::Fixed, u"FAT32"}},
        {u'F', {DriveType::Removable, u"NTFS"}},
        {u'G', {DriveType::Fixed, u""}}, // unformatted partition
        {u'H', {DriveType::RamDisk, u"NTFS"}},
        {u'I', {DriveType::Remote, u"NTFS"}},
        {u'J', {DriveType::CdRom, u"NTFS"}},
    });
    platform::ScopedPlatform use(machine);
    EXPECT_EQ(GetNTFSDrives(), u"CDH");

    struct Case {
        char16_t drive;
        bool ntfs;
    };
    for (const auto& c : {Case{u'C', true}, Case{u'D', true}, Case{u'E', false}, Case{u'F', true},
                          Case{u'G', false}, Case{u'Z', false}, Case{u'\\', false}}) {
        EXPECT_EQ(IsNTFSDrive(c.drive), c.ntfs) << char(c.drive);
    }
}

TEST(VolumeQueries, UsedSizeComesFromClusterCounts) {
    fixtures::ScriptedPlatform fake;
    // The stub answers only for "C:\"; every other root fails.
    fake.onDiskFreeSpace = [](const auto& root, auto& spc, auto& bps, auto& free, auto& total) {
        if (root != u"C:\\") {
            return false;
        }
        spc = 8;
        bps = 512;
        free = 250000;
        total = 1000000;
        return true;
    };
    platform::ScopedPlatform use(fake);
    // The used size is (1000000 - 250000) clusters × 8 sectors × 512 bytes = 3072000000, and the
    // cluster size is 8 × 512 = 4096. A failed query gives 0 for both.
    EXPECT_EQ(GetDriveUsedSize(u'C'), 3072000000.0);
    EXPECT_EQ(GetDriveClusterSize(u'C'), 4096.0);
    EXPECT_EQ(GetDriveUsedSize(u'D'), 0.0);
    EXPECT_EQ(GetDriveClusterSize(u'D'), 0.0);

    // Every field starts non-empty, so the checks show that a failed GetVolumeInfo clears each
    // one.
    TVolumeInfo info{u"old", 1, 2, 3, u"old"};
    GetVolumeInfo(u'D', info);
    EXPECT_EQ(info.Name, u"");
    EXPECT_EQ(info.FileSystemName, u"");
    EXPECT_EQ(info.SerialNumber, 0u);
    EXPECT_EQ(info.MaxComponentLength, 0u);
    EXPECT_EQ(info.FileSystemFlags, 0u);
}

TEST(VolumeQueries, AnswerForAnAttachedImage) {
    // Builds a 64M image from the description and attaches it as C; lower-case 'c' is accepted
    // too.
    fixtures::AttachedVolume vol(
        "size 64M\nlabel DATA\nfile Windows/notepad.exe \"MZ\"\nfile a.bin size=1M random");
    EXPECT_TRUE(IsNTFSDrive(u'C'));
    EXPECT_TRUE(IsNTFSDrive(u'c'));
    EXPECT_EQ(GetNTFSDrives(), u"C");
    TVolumeInfo info;
    GetVolumeInfo(u'C', info);
    EXPECT_EQ(info.Name, u"DATA");
    EXPECT_EQ(info.FileSystemName, u"NTFS");
    EXPECT_EQ(GetDriveClusterSize(u'C'), 4096.0);
    const double used = GetDriveUsedSize(u'C');
    // The used size must at least cover the 1M random file and stay under the image size.
    EXPECT_GT(used, 1 << 20);
    EXPECT_LT(used, 64 << 20);
    EXPECT_EQ(GetWindowsFolder(), u"C:\\Windows");
}

} // namespace
} // namespace tarnwick
