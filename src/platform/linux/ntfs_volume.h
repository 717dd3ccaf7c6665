#pragma once
// An NTFS image file or block device read through libntfs-3g. The volume is
// mounted read-only; a stream delete remounts it read-write for that one call
// and read-only again. libntfs-3g has no locks, so every call holds mutex_.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sources/reader.h"
#include "volume.h"

struct _ntfs_volume;
struct _ntfs_inode;

namespace tarnwick::platform::linux_layer {

class NtfsVolume final : public Volume {
public:
    // Mounts read-only. Null and a message naming the file and the reason when
    // the source is not a readable NTFS volume.
    static std::unique_ptr<NtfsVolume> open(const std::string& hostPath, std::string& error);
    // The volume a source's reader stack leads to (a partition, a container,
    // a shadow-copy store); read-only unless source.writable().
    static std::unique_ptr<NtfsVolume> open(const sources::SourceSpec& source, std::string& error);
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
    // What a listing learnt of one file or folder; far smaller than its
    // find record, which is built from it when asked for.
    struct Entry {
        std::uint64_t mref = 0;
        std::u16string name;
        DWORD attributes = 0;
        FileTime created, written, accessed;
        FileStreams streams;
        void toFindData(FindData& data) const;
    };

    NtfsVolume(std::string hostPath, _ntfs_volume* vol);
    static Entry readEntry(_ntfs_inode* ni, std::u16string name);
    // Looks a path up, cache first. Caller holds mutex_; the entry stays valid
    // until the cache next changes. Null and error when there is none.
    const Entry* lookup(const std::u16string& path, DWORD& error);
    _ntfs_inode* openInode(const std::u16string& path, DWORD& error);
    const Entry* remember(const std::u16string& path, Entry&& entry);
    // Case-insensitive match of a stream name against the file's own names.
    static bool resolveStreamName(const FileStreams& streams, const std::u16string& wanted,
                                  std::u16string& actual);

    std::mutex mutex_;
    std::string hostPath_;
    sources::SourceSpec source_;
    _ntfs_volume* vol_ = nullptr;
    bool blockDevice_ = false;
    bool removable_ = false;
    DWORD serial_ = 0;
    std::u16string label_;
    std::int64_t freeClusters_ = -1; // not counted yet
    // The entries of the last few folders listed, by lower-cased name, so that
    // the stream inventory that follows a listing costs no second inode
    // lookup; other paths looked up, by lower-cased path. Both bounded.
    // Keys compare with ASCII case folded, as the system's paths do, and are
    // looked up by view, so a lookup allocates nothing.
    struct FoldedHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view text) const;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const;
    };
    using EntryMap = std::unordered_map<std::u16string, Entry, FoldedHash, FoldedEqual>;
    struct FolderCache {
        std::u16string path;
        EntryMap byName;
    };
    std::deque<FolderCache> folders_;
    EntryMap others_;
    void clearCache();
    const Entry* cached(const std::u16string& path) const;
};

} // namespace tarnwick::platform::linux_layer
