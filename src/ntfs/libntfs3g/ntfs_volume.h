// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An NTFS image file or block device read through libntfs-3g. The volume is
// mounted read-only; deletes remount it read-write (once for a whole batch)
// and read-only again. libntfs-3g has no locks, so every call into it holds
// mutex_ exclusively; answers from the $MFT index, which nothing changes
// while any lock is held, take it shared, so that a walk's listing and the
// stream inventories asked for meanwhile pass each other.
//
// Names are resolved one component at a time in UTF-16, never through UTF-8
// (which would lose unpaired surrogates): the entry with exactly the name
// wins, a case-insensitive match is used only where there is none. NTFS keeps
// names as written, and two names in a folder may differ in case only.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ntfs/folder_checks.h"
#include "ntfs/mft_index.h"
#include "resident_streams.h"
#include "sources/reader.h"
#include "sources/source_claim.h"
#include "tarnwick/platform/delete_proof.h"
#include "tarnwick/platform/volume.h"

struct _ntfs_volume;
struct _ntfs_inode;

namespace tarnwick::ntfs {

using namespace tarnwick::platform;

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
    DWORD list(const std::u16string& folder, std::vector<DirEntry>& entries) override;
    DWORD stat(const std::u16string& path, DirEntry& entry) override;
    DWORD streams(const std::u16string& path, FileStreams& result) override;
    DWORD streamNamed(const std::u16string& path, std::u16string_view name, StreamInfo& found,
                      bool& isDirectory) override;
    DWORD readStream(const std::u16string& path, const std::u16string& stream, std::uint64_t offset,
                     void* buffer, DWORD count, DWORD& got) override;
    DWORD deleteStream(const std::u16string& path, const std::u16string& stream,
                       std::uint64_t expectedFile) override;
    DWORD streamOwner(const std::u16string& path, StreamOwner& owner) override;
    DWORD beginWrites() override;
    DWORD endWrites() override;
    std::uint64_t entriesInUse() override;   // ntfs_volume_entries.cpp
    std::uint64_t serialNumber64() override; // ntfs_volume_restore.cpp
    DWORD restoreStream(std::uint64_t serial, std::uint64_t reference, const std::u16string& stream,
                        const std::vector<std::uint8_t>& bytes) override; // likewise
    DWORD pathOfReference(std::uint64_t reference,
                          std::u16string& path) override; // ntfs_volume_references.cpp
    // The bytes of $Extend\$UsnJrnl:$J that lie in clusters, in order of
    // offset, until `chunk` returns false; holes are passed over.
    using JournalChunk = std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>;
    DWORD readJournal(const JournalChunk& chunk); // ntfs_volume_journal.cpp
    DWORD recordFacts(const std::u16string& path,
                      FileRecordFacts& facts) override; // ntfs_volume_facts.cpp

private:
    // What a listing learnt of one file or folder.
    struct Entry {
        std::uint64_t mref = 0;
        std::u16string name;
        DWORD attributes = 0;
        FileTime created, written, accessed;
        FileStreams streams;
        std::string damage; // why streams may be missing; empty when all were read
        DirEntry toDirEntry() const;
    };
    // The entries of one listed folder, looked up by exact name.
    struct Folder {
        std::u16string path;
        std::vector<Entry> entries;
        std::unordered_map<std::u16string_view, std::size_t> byName;
    };

    NtfsVolume(std::string hostPath, _ntfs_volume* vol);
    static Entry readEntry(_ntfs_inode* ni, std::u16string name);
    // Mounts read-only again when a remount after a delete failed. Caller
    // holds mutex_.
    DWORD ensureMounted();
    // Looks a path up, cache first. Caller holds mutex_; the entry stays valid
    // until the cache next changes. Null and error when there is none.
    const Entry* lookup(const std::u16string& path, DWORD& error);
    const Entry* cached(const std::u16string& path) const;
    _ntfs_inode* openInode(const std::u16string& path, DWORD& error);
    // The child of an open folder called `name` (exact first, then folded).
    std::uint64_t findChild(_ntfs_inode* dir, const std::u16string& name, DWORD& error);
    bool foldedEqual(std::u16string_view a, std::u16string_view b) const;
    const StreamInfo* findStream(const FileStreams& streams, std::u16string_view wanted) const;
    // findStream's answer through a map of the names of the file asked
    // about last: its streams are read one after another. Caller holds
    // mutex_.
    const StreamInfo* streamOf(const Entry& entry, std::u16string_view wanted);
    DWORD removeStream(const std::u16string& path, const std::u16string& stream,
                       std::uint64_t expectedFile);
    // After a write that failed part-way: the volume's dirty flag is set so
    // that Windows checks it, and this volume is not written again. Caller
    // holds mutex_. Returns VolumeNeedsCheck with the words set.
    DWORD markForCheck(DWORD failure);
    // restoreStream's write inside an open session; caller holds mutex_.
    DWORD writeStream(std::uint64_t serial, std::uint64_t reference, const std::u16string& stream,
                      const std::vector<std::uint8_t>& bytes);
    // endWrites' proof of the streams written back, from the fresh read-only
    // mount. Caller holds mutex_.
    DWORD proveRestored();
    void clearCache();
    // The $MFT index, built by the first listing (`build`) while nothing is
    // being written: a walk lists folders, a single lookup does not need it.
    // Null when it is turned off or cannot be built. Caller holds mutex_.
    const MftIndex* index(bool build);
    // The index as it stands, never built here: for callers holding mutex_
    // shared.
    const MftIndex* builtIndex() const;
    DWORD listIndexed(const MftIndex& index, const std::u16string& folder,
                      std::vector<DirEntry>& entries);
    // Whether a folder's own directory index lists exactly the links the
    // $MFT index holds for it (see folder_checks.h). Caller holds mutex_,
    // shared or not.
    bool folderAgrees(const MftIndex& index, std::uint32_t link);
    // Whether the index answers for a link's own streams and fields: not for
    // a file with an attribute list, nor for a folder libntfs-3g cannot
    // open; the walk's reading stands for those. Caller holds mutex_.
    bool answersFor(const MftIndex& index, std::uint32_t link);
    // Caller holds mutex_, shared or not.
    std::uint32_t resolveIndexed(const MftIndex& index, const std::u16string& path);
    // Answers for `path` from the index under the shared lock, through
    // answer(index, link); false when the index has none.
    template <typename Answer> bool answerIndexed(const std::u16string& path, Answer&& answer);

    std::shared_mutex mutex_;
    // Taken under a shared mutex_ where libntfs-3g is called all the same:
    // a folder checked on the spot.
    std::mutex sharedCalls_;
    std::string hostPath_;
    sources::SourceSpec source_;
    _ntfs_volume* vol_ = nullptr;
    int writeDepth_ = 0;
    // The write session: the claim on the source while writes are open, and
    // what each delete left, proven again from the disk when it ends.
    std::unique_ptr<sources::SourceClaim> claim_;
    // A file the session deleted from: its streams before the first
    // delete, and every name deleted since (see proveDelete).
    struct WrittenFile {
        StreamsSeen before; // reference: record and sequence
        std::vector<std::u16string> deleted;
    };
    std::vector<WrittenFile> written_;
    struct RestoredStream {
        std::uint64_t mref;
        std::u16string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<RestoredStream> restored_;
    bool needsCheck_ = false;
    SourceIdentity attached_;        // the file or device as attached
    std::uint64_t volumeSerial_ = 0; // the NTFS serial number as attached
    bool blockDevice_ = false;
    bool removable_ = false;
    DWORD serial_ = 0;
    std::u16string label_;
    std::string remountError_;
    std::string mftClaim_;           // a size claim of the $MFT's beyond the volume, else empty
    std::int64_t freeClusters_ = -1; // not counted yet
    // The last few folders listed (the stream inventory that follows a
    // listing then costs no second inode lookup) and other paths looked up,
    // by exact path. Both bounded.
    std::deque<Folder> folders_;
    std::unordered_map<std::u16string, Entry> others_;
    std::unique_ptr<MftIndex> index_;
    std::uint64_t indexGeneration_ = 0; // new for every index built, in any volume
    bool indexTried_ = false;
    bool probing_ = false;                       // the root listed once at opening
    std::vector<char16_t> upcase_;               // the volume's upper-case table, for name order
    std::unique_ptr<FolderChecks> folderChecks_; // of index_'s folders: goes first
    Entry indexed_;                              // the last entry looked up in the index
    struct StreamNames {
        std::uint64_t mref = ~std::uint64_t(0);
        std::size_t count = 0;
        std::unordered_map<std::u16string, std::size_t> index; // exact name -> position
    } streamNames_;
    ResidentStreams residentStreams_; // of the last file with many streams read
};

} // namespace tarnwick::ntfs
