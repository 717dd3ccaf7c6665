// SPDX-License-Identifier: GPL-3.0-or-later
#include "folder_checks.h"

#include <bit>
#include <cstring>

#include "ntfs/libntfs3g/cached_device.h"
#include "ntfs/libntfs3g/handles.h"
#include "ntfs/libntfs3g/ntfs3g.h"

namespace tarnwick::ntfs {

using namespace tarnwick::platform;

namespace {

// A folder's directory index as it stands: the same entries the walk would
// take, names pooled.
struct IndexEntries {
    // Entries refer to their names by offset and length rather than by pointer, so the pool can
    // grow and move without invalidating earlier entries.
    std::vector<char16_t> names;
    struct Entry {
        std::size_t offset, length;
        std::uint64_t mref;
    };
    std::vector<Entry> entries;
};

// ntfs_readdir callback; returning 0 lets the listing go on. It skips DOS names, positions below 2
// (the dot entries) and system records below FILE_first_user.
int collectIndexEntry(void* context, const ntfschar* name, const int nameLength, const int nameType,
                      const s64 pos, const MFT_REF mref, const unsigned) {
    auto* out = static_cast<IndexEntries*>(context);
    if (nameType == FILE_NAME_DOS || pos < 2 || MREF(mref) < FILE_first_user) {
        return 0;
    }
    // A negative length from a damaged index is stored as an empty name.
    const std::size_t length = std::size_t(std::max(nameLength, 0));
    const std::size_t offset = out->names.size();
    out->names.resize(offset + length);
    if (length > 0) { // a nameless entry: damage, compared all the same
        std::memcpy(out->names.data() + offset, name, length * sizeof(char16_t));
    }
    // Names in the index are little-endian on disk, so they are swapped only on big-endian hosts.
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = offset; i < offset + length; ++i) {
            out->names[i] = char16_t(le16_to_cpu(out->names[i]));
        }
    }
    // The whole reference is kept, sequence number included, for the comparison with the index.
    out->entries.push_back({offset, length, std::uint64_t(mref)});
    return 0;
}

// Below this many records the walk checks its few folders sooner than a
// second mount is made.
constexpr std::size_t aheadRecords = 4096;

// The runs of the folder's index blocks, read ahead in one call each
// instead of one call per block.
void readIndexBlocksAhead(ntfs_volume* vol, ntfs_inode* dir) {
    const Attribute blocks(ntfs_attr_open(dir, AT_INDEX_ALLOCATION, NTFS_INDEX_I30, 4));
    // A folder whose index fits in its root has no index allocation, so there is nothing to read
    // ahead.
    if (!blocks) {
        return;
    }
    // Reused across calls on the same thread, so its capacity is kept.
    thread_local std::vector<ByteRange> runs;
    runs.clear();
    if (ntfs_attr_map_whole_runlist(blocks.get()) == 0 && blocks->rl) {
        // Blocks past the initialized size hold no entries.
        const auto bits = vol->cluster_size_bits;
        const auto limit = std::uint64_t(std::max<s64>(blocks->initialized_size, 0));
        std::uint64_t covered = 0;
        for (const runlist_element* rl = blocks->rl; rl->length > 0 && covered < limit; ++rl) {
            // Skips runs with no clusters on disk (negative lcn) and values that would pass 2^62
            // once shifted into bytes: with 4096-byte clusters (12 bits), each value must stay
            // below 2^50.
            if (rl->lcn < 0 || rl->vcn < 0 || rl->length >= (s64(1) << (62 - bits)) ||
                rl->lcn >= (s64(1) << (62 - bits)) || rl->vcn >= (s64(1) << (62 - bits))) {
                continue;
            }
            const std::uint64_t start = std::uint64_t(rl->vcn) << bits;
            if (start >= limit) {
                continue;
            }
            // Clips a run at the initialized size: vcn 2, 4 clusters of 4096 and a limit of 16384
            // give start 8192 and length min(16384, 8192) = 8192.
            const std::uint64_t length = std::min(std::uint64_t(rl->length) << bits, limit - start);
            runs.push_back({std::uint64_t(rl->lcn) << bits, length});
            covered = std::max(covered, start + length);
        }
    }
    readAhead(vol, runs);
}

} // namespace

FolderVerdict checkFolder(ntfs_volume* vol, const MftIndex& index, std::uint32_t link) {
    Inode dir(ntfs_inode_open(vol, MREF(index.reference(link))));
    if (!dir) {
        return FolderVerdict::CannotOpen;
    }
    readIndexBlocksAhead(vol, dir.get());
    // Kept per thread: a walk checks thousands of folders.
    thread_local IndexEntries found;
    found.names.clear();
    found.entries.clear();
    s64 pos = 0;
    const int rc = ntfs_readdir(dir.get(), &pos, &found, collectIndexEntry);
    // The inode is closed before the comparison, which needs only the collected entries.
    dir.reset();
    if (rc != 0) {
        // A listing that fails counts as Differs, not CannotOpen, so the walk goes over the folder
        // itself.
        return FolderVerdict::Differs;
    }
    // Views are built only after every entry has been collected, because growing `names` during
    // the listing could move the data they point into.
    thread_local std::vector<MftIndex::IndexEntry> views;
    views.clear();
    for (const auto& e : found.entries) {
        views.push_back({std::u16string_view(found.names.data() + e.offset, e.length), e.mref});
    }
    return index.matches(link, views) ? FolderVerdict::Agrees : FolderVerdict::Differs;
}

FolderChecks::FolderChecks(const sources::SourceSpec& source, AheadWhen ahead,
                           std::uint64_t records) {
    if (ahead == AheadWhen::Always || (ahead == AheadWhen::Large && records >= aheadRecords)) {
        thread_ = std::thread([this, source] {
            std::string ignored;
            ntfs_volume* vol = mountReadOnly(source, ignored, ReadPattern::Scattered);
            {
                std::unique_lock lock(startMutex_);
                // Waits until start() publishes the index or the destructor asks it to stop, so
                // the mount can happen while the index is still being built.
                started_.wait(lock, [this] { return index_ || stop_; });
            }
            // If the mount failed, the thread ends and every state stays Unchecked, so the walk
            // checks each folder itself.
            if (vol && index_) {
                serveFromCopies(vol, std::move(folders_));
                checkAhead(vol);
            }
            if (vol) {
                ntfs_umount(vol, FALSE);
            }
        });
    }
}

FolderChecks::FolderChecks(const MftIndex& index, const sources::SourceSpec& source,
                           AheadWhen ahead)
    : FolderChecks(source, ahead, index.recordSlots()) {
    start(index);
}

void FolderChecks::start(const MftIndex& index, MftIndex::RecordCopies folders) {
    // The states are set up before index_ is published under the mutex, so the thread sees them
    // initialized. verdict() reads them without checking, which is why start() must come before
    // it.
    states_.reset(new std::atomic<std::uint8_t>[index.recordSlots()]);
    for (std::size_t i = 0; i < index.recordSlots(); ++i) {
        states_[i].store(Unchecked, std::memory_order_relaxed);
    }
    {
        std::lock_guard lock(startMutex_);
        index_ = &index;
        folders_ = std::move(folders);
    }
    started_.notify_one();
}

// stop_ is set under the mutex so a thread waiting on started_ cannot miss it; checkAhead also
// polls it between folders, so the join below ends soon.
FolderChecks::~FolderChecks() {
    {
        std::lock_guard lock(startMutex_);
        stop_ = true;
    }
    started_.notify_one();
    finishAhead();
}

void FolderChecks::finishAhead() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool FolderChecks::claim(std::uint32_t slot) {
    std::uint8_t expected = Unchecked;
    // Only one caller can move a slot from Unchecked to Checking, which is what keeps any folder
    // from being checked twice.
    return states_[slot].compare_exchange_strong(expected, Checking, std::memory_order_acq_rel);
}

void FolderChecks::settle(std::uint32_t slot, FolderVerdict verdict) {
    states_[slot].store(verdict == FolderVerdict::Agrees    ? Agrees
                        : verdict == FolderVerdict::Differs ? Differs
                                                            : CannotOpen,
                        std::memory_order_release);
    // Wakes callers in verdict() that are waiting for this slot to leave Checking.
    states_[slot].notify_all();
}

FolderVerdict FolderChecks::verdict(ntfs_volume* vol, std::uint32_t link, std::mutex& volumeCalls) {
    const std::uint32_t slot = index_->slot(link);
    if (claim(slot)) {
        FolderVerdict verdict = FolderVerdict::Differs;
        {
            // The walk's mount is shared with its other calls, so the check holds their mutex.
            std::lock_guard calls(volumeCalls);
            verdict = checkFolder(vol, *index_, link);
        }
        settle(slot, verdict);
        return verdict;
    }
    std::uint8_t state = states_[slot].load(std::memory_order_acquire);
    // Loops because a wait can return without the state having changed.
    while (state == Checking) {
        states_[slot].wait(Checking, std::memory_order_acquire);
        state = states_[slot].load(std::memory_order_acquire);
    }
    return state == Agrees    ? FolderVerdict::Agrees
           : state == Differs ? FolderVerdict::Differs
                              : FolderVerdict::CannotOpen;
}

void FolderChecks::checkAhead(ntfs_volume* vol) {
    // Depth first, each folder's subfolders in listing order: the order of
    // the walk.
    std::vector<std::uint32_t> pending{index_->rootLink()};
    // Marks each slot once it is visited, so a folder reached again through a damaged or looping
    // index is not processed again.
    std::vector<bool> seen(index_->recordSlots());
    while (!pending.empty() && !stop_.load(std::memory_order_relaxed)) {
        const std::uint32_t link = pending.back();
        pending.pop_back();
        const std::uint32_t slot = index_->slot(link);
        if (seen[slot]) {
            continue;
        }
        seen[slot] = true;
        if (claim(slot)) {
            settle(slot, checkFolder(vol, *index_, link));
        }
        // A folder is listed from the index only once its subfolders are
        // known to open: they are checked with it.
        const auto [begin, end] = index_->children(link);
        // Subfolders are checked right after their parent because the walk needs their verdicts
        // when it lists the parent.
        for (const std::uint32_t* child = begin;
             child != end && !stop_.load(std::memory_order_relaxed); ++child) {
            if (index_->isDirectory(*child) && claim(index_->slot(*child))) {
                settle(index_->slot(*child), checkFolder(vol, *index_, *child));
            }
        }
        // Pushes children in reverse so that the first listed child is popped first, matching the
        // walk's depth-first order.
        for (const std::uint32_t* child = end; child != begin;) {
            --child;
            if (index_->isDirectory(*child)) {
                pending.push_back(*child);
            }
        }
    }
}

} // namespace tarnwick::ntfs
