// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether each folder's own directory index lists exactly the links the $MFT
// index holds for it. A folder that agrees is listed from the index; one that
// differs (a damaged or crafted directory index) is walked instead, so that
// both give the same rows and name the same damage.
//
// Checking costs an inode open and a directory read per folder, a third of a
// large scan when done as the walk reaches each folder. So on a large volume
// a second thread checks the folders ahead of the walk, in the order a walk
// enters them, over a read-only mount of its own (libntfs-3g has no locks).
// The walk takes its verdicts, or checks a folder itself when it gets there
// first; no folder is checked twice.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mft_index.h"
#include "sources/reader.h"

struct _ntfs_volume;

namespace tarnwick::ntfs {

using namespace tarnwick::platform;

// The check itself, through `vol`: whether the folder's directory index
// names exactly the folder's links in `index`, and whether libntfs-3g opens
// the folder at all (the walk names one it cannot open where its parent
// lists it, and shows no row for it).
enum class FolderVerdict : std::uint8_t { Agrees, Differs, CannotOpen };
FolderVerdict checkFolder(_ntfs_volume* vol, const MftIndex& index, std::uint32_t link);
inline bool directoryIndexAgrees(_ntfs_volume* vol, const MftIndex& index, std::uint32_t link) {
    return checkFolder(vol, index, link) == FolderVerdict::Agrees;
}

class FolderChecks {
public:
    // A thread checks ahead over its own mount of `source` on a large
    // volume (or always, or never); where that mount fails, the walk checks
    // every folder itself.
    enum class AheadWhen { Large, Always, Never };
    // The thread starts at once and mounts while the index of a volume with
    // `records` records is being built; it checks once start() gives it the
    // index.
    FolderChecks(const sources::SourceSpec& source, AheadWhen ahead, std::uint64_t records);
    FolderChecks(const MftIndex& index, const sources::SourceSpec& source, AheadWhen ahead);
    // The index whose folders are checked. Once, before agrees(). The
    // thread reads the folders' records from `folders` where it can.
    void start(const MftIndex& index, MftIndex::RecordCopies folders = {});
    // Stops the thread and lets go of its mount: before any write to the
    // volume, and before the index goes.
    ~FolderChecks();
    FolderChecks(const FolderChecks&) = delete;
    FolderChecks& operator=(const FolderChecks&) = delete;

    // Whether the folder agrees, checked through `vol` (holding
    // `volumeCalls`) unless the thread has checked it or is checking it
    // (then its verdict is awaited).
    bool agrees(_ntfs_volume* vol, std::uint32_t link, std::mutex& volumeCalls) {
        return verdict(vol, link, volumeCalls) == FolderVerdict::Agrees;
    }
    FolderVerdict verdict(_ntfs_volume* vol, std::uint32_t link, std::mutex& volumeCalls);
    // Whether a thread checks ahead of the walk.
    bool checksAhead() const { return thread_.joinable(); }
    // Waits until the thread has been through every folder.
    void finishAhead();

private:
    enum : std::uint8_t { Unchecked, Checking, Agrees, Differs, CannotOpen };
    void checkAhead(_ntfs_volume* vol);
    // Claims a folder for checking; false when another has it already.
    bool claim(std::uint32_t slot);
    void settle(std::uint32_t slot, FolderVerdict verdict);

    const MftIndex* index_ = nullptr;
    MftIndex::RecordCopies folders_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> states_; // per record slot
    std::atomic<bool> stop_{false};
    std::mutex startMutex_; // guards index_ and stop_ until the thread starts
    std::condition_variable started_;
    std::thread thread_;
};

} // namespace tarnwick::ntfs
