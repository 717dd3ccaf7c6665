// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder of the host file system behind a drive letter. On a mounted NTFS
// file system (ntfs-3g) streams are reached through its "windows" interface
// (ntfs.streams.list, "file:name") or its "xattr" interface (user.NAME); on
// any other file system a file has no streams and the volume reports the
// file system's own name, so the NTFS checks refuse it.

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/mounts.h"
#include "tarnwick/platform/volume.h"

namespace tarnwick::imagefs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

class HostVolume final : public Volume {
public:
    static std::unique_ptr<HostVolume> open(const std::string& folder, std::string& error);
    ~HostVolume() override;

    VolumeInformation information() override;
    DriveType driveType() override { return DriveType::Fixed; }
    DWORD diskFreeSpace(DWORD& sectorsPerCluster, DWORD& bytesPerSector, DWORD& freeClusters,
                        DWORD& totalClusters) override;
    DWORD list(const std::u16string& folder, std::vector<DirEntry>& entries) override;
    DWORD stat(const std::u16string& path, DirEntry& entry) override;
    DWORD streams(const std::u16string& path, FileStreams& result) override;
    DWORD readStream(const std::u16string& path, const std::u16string& stream, std::uint64_t offset,
                     void* buffer, DWORD count, DWORD& got) override;
    // host_volume_delete.cpp
    DWORD streamOwner(const std::u16string& path, StreamOwner& owner) override;
    DWORD deleteStream(const std::u16string& path, const std::u16string& stream,
                       std::uint64_t expectedFile) override;
    // By walking the folder: a mount shows the record number as the inode
    // number, and no sequence number, so a reference with one is refused.
    DWORD pathOfReference(std::uint64_t reference, std::u16string& path) override;

private:
    enum class StreamInterface { None, Windows, Xattr };

    std::string hostPath(const std::u16string& path) const;
    // "file:name" for a stream under the windows interface; the root's is
    // "<root>/:name", inside the mount (a sibling "<root>:name" would be
    // another file beside the mount point).
    std::string streamPath(const std::u16string& path, const std::u16string& stream) const;
    // The mounted image or device read directly, for what the xattr
    // interface cannot tell (sizes and contents of 64 KiB and more). Null
    // when it cannot be opened.
    Volume* backing();
    std::u16string backingPath(const std::u16string& path) const;
    bool exactSize(const std::u16string& path, const std::u16string& stream, std::uint64_t& size);

    std::string root_;
    std::u16string fileSystem_;
    bool ntfs_ = false;
    StreamInterface interface_ = StreamInterface::None;
    std::string mountSource_;
    std::u16string rootInMount_; // "" when the root is the mount point, else "\Users"
    std::unique_ptr<Volume> backing_;
    bool backingTried_ = false;
};

} // namespace tarnwick::imagefs
