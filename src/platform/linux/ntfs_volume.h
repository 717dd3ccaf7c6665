#pragma once
// An NTFS image file or block device read through libntfs-3g. The volume is
// mounted read-only; a stream delete remounts it read-write for that one call
// and read-only again. libntfs-3g has no locks, so every call holds mutex_.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "volume.h"

struct _ntfs_volume;
struct _ntfs_inode;

namespace tarnwick::platform::linux_layer {

class NtfsVolume final : public Volume {
public:
    // Mounts read-only. Null and a message naming the file and the reason when
    // the source is not a readable NTFS volume.
    static std::unique_ptr<NtfsVolume> open(const std::string& hostPath, std::string& error);
    ~NtfsVolume() override;

    bool isBlockDevice() const { return blockDevice_; }

    VolumeInformation information() override;
    DriveType driveType() override;
    DWORD diskFreeSpace(DWORD& sectorsPerCluster, DWORD& bytesPerSector, DWORD& freeClusters,
                        DWORD& totalClusters) override;
    DWORD list(const std::u16string& folder, std::vector<FindData>& entries) override;
    DWORD stat(const std::u16string& path, FindData& entry) override;
    DWORD streams(const std::u16string& path, FileStreams& result) override;
    DWORD readStream(const std::u16string& path, const std::u16string& stream, std::uint64_t offset,
                     void* buffer, DWORD count, DWORD& got) override;
    DWORD deleteStream(const std::u16string& path, const std::u16string& stream) override;

private:
    struct Entry {
        std::uint64_t mref = 0;
        FindData data;
        FileStreams streams;
    };

    NtfsVolume(std::string hostPath, _ntfs_volume* vol);
    // Looks a path up (cache first); fills entry. Caller holds mutex_.
    DWORD lookup(const std::u16string& path, Entry& entry);
    _ntfs_inode* openInode(const std::u16string& path, DWORD& error);
    void remember(const std::u16string& path, const Entry& entry);
    // Case-insensitive match of a stream name against the file's own names.
    static bool resolveStreamName(const FileStreams& streams, const std::u16string& wanted,
                                  std::u16string& actual);

    std::mutex mutex_;
    std::string hostPath_;
    _ntfs_volume* vol_ = nullptr;
    bool blockDevice_ = false;
    bool removable_ = false;
    DWORD serial_ = 0;
    std::u16string label_;
    std::int64_t freeClusters_ = 0;
    // Entries met while listing, keyed by lower-cased volume path, so that the
    // stream inventory that follows a listing costs no second inode lookup.
    std::unordered_map<std::u16string, Entry> cache_;
};

} // namespace tarnwick::platform::linux_layer
