// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/search/criteria.h"
#include "tarnwick/search/find_file.h"
#include "tarnwick/search/search_thread.h"

namespace tarnwick {

using platform::FindData;
using platform::Path;

namespace {

// A handler's exception leaves the walk through the listing loop.
class Listing {
public:
    // Opening the listing also fills first with the first entry. The destructor closes the handle,
    // so a throw from inside the loop still releases it.
    Listing(platform::Platform& p, const Path& pattern, FindData& first)
        : platform_(p), handle_(p.findFirstFile(pattern, first)) {}
    ~Listing() { close(); }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    bool open() const { return handle_ != platform::InvalidFindHandle; }
    bool next(FindData& data) { return platform_.findNextFile(handle_, data); }
    // Resetting the handle makes the later close calls, the explicit one and the destructor's, do
    // nothing.
    void close() {
        if (open()) {
            platform_.findClose(handle_);
            handle_ = platform::InvalidFindHandle;
        }
    }

private:
    platform::Platform& platform_;
    platform::FindHandle handle_;
};

// This is true only for exactly "." or "..". Names such as "..." or ".x" are ordinary entries.
bool isDotEntry(const char16_t* name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// The folders being walked, innermost last, for as long as one is walked.
class AncestorScope {
public:
    // The id is pushed on construction and popped on destruction, so AncestorIds follows the
    // recursion even through early returns and exceptions.
    AncestorScope(std::vector<std::uint64_t>& ids, std::uint64_t id) : ids_(ids) {
        ids_.push_back(id);
    }
    ~AncestorScope() { ids_.pop_back(); }
    AncestorScope(const AncestorScope&) = delete;
    AncestorScope& operator=(const AncestorScope&) = delete;

private:
    std::vector<std::uint64_t>& ids_;
};

} // namespace

// A fileId of 0 means the identity is unknown, and both identity checks are skipped for it.
bool TSearchThread::MayEnter(const Path& path, const FindData& data) {
    // Only a damaged or crafted volume lists a folder below itself; followed,
    // the walk would never end.
    if (data.fileId != 0 &&
        std::find(AncestorIds.begin(), AncestorIds.end(), data.fileId) != AncestorIds.end()) {
        platform::reportSkippedEntry(path, "a folder that reappears below itself");
        return false;
    }
    // EnteredIds lasts for the whole run, so a hard-linked second name is skipped wherever it
    // appears. The insert itself marks the first name as entered.
    if (data.fileId != 0 && !EnteredIds.insert(data.fileId).second) {
        platform::reportSkippedEntry(path, "a second name for a folder (entered already)");
        return false;
    }
    // AncestorIds already holds the folder being listed, so its size is the depth of the
    // subfolder's parent.
    if (AncestorIds.size() > MaxFolderDepth) {
        platform::reportSkippedEntry(path, "folders nested more than " +
                                               std::to_string(MaxFolderDepth) + " levels deep");
        return false;
    }
    // The listing pattern adds a backslash and "*.*".
    if (path.size() + 4 > MaxPathLength) {
        platform::reportSkippedEntry(path, "a path longer than " + std::to_string(MaxPathLength) +
                                               " characters");
        return false;
    }
    return true;
}

// False stops the whole walk, and every parent stops on it. True lets the siblings go on, which
// includes an excluded or cancelled folder. Subfolders are walked only after this listing is
// closed, so at most one find handle is open at a time.
bool TSearchThread::WalkFolder(const Path& folder, std::uint64_t folderId) {
    TFindFile& f = FindFile_;
    if (Terminated()) {
        return false;
    }
    // The exclusion test uses the lower-cased folder as given, before a trailing backslash is
    // added.
    if (!f.ExcludedFolders.empty() && f.ExcludedFolders.Contains(lowerCase(folder))) {
        return true;
    }
    AncestorScope ancestor(AncestorIds, folderId);
    struct Subfolder {
        Path path;
        std::uint64_t id;
    };
    std::vector<Subfolder> subfolders;
    // walk numbers this folder. WalkPoint pairs that number with the count of subfolders collected
    // so far, which marks how far the listing had got when a batch was handed over.
    const std::uint64_t walk = ++FoldersWalked;
    const auto here = [&] { return WalkPoint{walk, subfolders.size()}; };
    Path dir = folder;
    // An empty folder becomes "\".
    if (dir.empty() || dir.back() != u'\\') {
        dir += u'\\';
    }
    bool result = true;
    if (f.Aborted() || Terminated()) {
        return false;
    }
    if (f.OnEnterFolder && !f.EnterFolderCancels) {
        // Announced with the folder's files: the walk lists on meanwhile.
        if (WalkEnded) {
            return false;
        }
        // The parent's queued files were flushed and cleared before it recursed, so this
        // announcement heads a fresh queue. It carries the running total up to this folder.
        PendingFolder = dir;
        PendingFile& announce = PendingFiles.emplace_back();
        announce.sizeOnDisk = WalkSizeOnDisk;
        announce.entersFolder = true;
    } else if (f.OnEnterFolder) {
        // Any batch still out must be answered first, so the handler sees events in listing order.
        // Cancel is reset so that only this handler's answer counts. A cancel skips the folder but
        // not the walk.
        if (!SettleBatch()) {
            return false;
        }
        Cancel = false;
        EventFolder = dir;
        Synchronize(&TSearchThread::DoEnterFolder);
        if (Cancel) {
            return true;
        }
    }

    platform::Platform& p = platform::currentPlatform();
    FindData data;
    Listing listing(p, dir + u"*.*", data);
    bool folderCancel = false;
    if (listing.open()) {
        do {
            if (Terminated()) {
                break;
            }
            if (data.cFileName[0] == 0) {
                // Its path would be the folder's own: listed, the folder
                // would hold itself.
                platform::reportSkippedEntry(dir, "an entry without a name");
                continue;
            }
            if (isDotEntry(data.cFileName)) {
                if (!data.isDirectory()) {
                    platform::reportSkippedEntry(dir + data.cFileName,
                                                 "a file entry named . or ..");
                } else if (data.cFileName[1] == 0 && AncestorIds.back() == 0) {
                    // The top folder of an entry learns its identity here.
                    AncestorIds.back() = data.fileId;
                    if (data.fileId != 0) {
                        EnteredIds.insert(data.fileId);
                    }
                }
                continue;
            }
            if (!f.ExcludedNames.empty() && f.ExcludedNames.Contains(data.cFileName)) {
                continue;
            }
            if (data.isDirectory()) {
                const bool link = (data.dwFileAttributes & platform::attr::ReparsePoint) != 0;
                // The batch goes out before any directory event. Its WalkPoint is taken before
                // this subfolder is collected, so if that batch ends the walk, the subfolder list
                // can be cut at exactly that point.
                if (!FlushPendingFiles(here())) {
                    folderCancel = true;
                } else if (link) {
                    // Never entered: a junction would show its target's files
                    // twice, or loop for ever.
                    if (f.ReportLinkFolders && FileMatches(dir, data, folderCancel) &&
                        f.OnAddFile) {
                        if (!SettleBatch()) {
                            folderCancel = true;
                        } else {
                            EventFolder = dir;
                            EventData = &data;
                            Synchronize(&TSearchThread::DoAddFile);
                            folderCancel = Cancel;
                        }
                    }
                } else if (f.RecurseDirs && MayEnter(dir + data.cFileName, data)) {
                    subfolders.push_back({dir + data.cFileName, data.fileId});
                    // OnChDir gets the folder being listed, not the subfolder. A Cancel returns
                    // true at once, dropping this folder's remaining entries and subfolders but
                    // not the walk.
                    if (f.OnChDir) {
                        if (!SettleBatch()) {
                            folderCancel = true;
                        } else {
                            Cancel = false;
                            EventFolder = dir;
                            Synchronize(&TSearchThread::DoChDir);
                            if (Cancel) {
                                return true;
                            }
                        }
                    }
                }
            } else {
                // Every file entry is counted before any test, so the total includes non-matching
                // files.
                AddSizeOnDisk(data);
                if (f.FindString_.empty()) {
                    // No content test, so no OnScanFile: the file can wait to
                    // be handed over with its neighbours.
                    if (f.OnAddFile && FileMatches(dir, data, folderCancel)) {
                        if (PendingFiles.empty()) {
                            PendingFolder = dir;
                        }
                        QueueFile(data);
                        // The queue is handed over once 256 entries are waiting, which bounds how
                        // far the walk runs ahead of the handler.
                        if (PendingFiles.size() >= 256 && !FlushPendingFiles(here())) {
                            folderCancel = true;
                        }
                    }
                } else if (!FlushPendingFiles(here())) {
                    // The content test makes waited calls: the folder announced
                    // with its files goes over before them.
                    folderCancel = true;
                } else if (FileMatches(dir, data, folderCancel) && f.OnAddFile) {
                    EventFolder = dir;
                    EventData = &data;
                    // A failed synchronised call counts as a cancel.
                    folderCancel = !Synchronize(&TSearchThread::DoAddFile) || Cancel;
                }
            }
            // Setting result to false makes every parent's subfolder loop stop too, so a cancel
            // from a file handler ends the whole walk.
            if (folderCancel || f.Aborted() || Terminated()) {
                result = false;
                break;
            }
        } while (listing.next(data));
    }
    listing.close();
    // Remaining queued files are handed over only when the walk goes on. Otherwise
    // ClearPendingFiles drops them as never listed.
    if (result && !FlushPendingFiles(here())) {
        result = false;
    }
    ClearPendingFiles();

    bool topLevel = false;
    // Only an entry's first WalkFolder call takes the TopLevel flag, so progress counts that
    // folder's direct subfolders.
    if (TopLevel) {
        TopLevel = false;
        topLevel = true;
        // Progress belongs to the finder's thread while a batch runs.
        if (!SettleBatch()) {
            result = false;
        }
        // If 5 subfolders were collected but the ending batch was sent at 2, ProgressMax becomes
        // 2.
        if (WalkEnded && EndedAt.folder == walk) {
            // Listed after the batch that ended the walk: never listed.
            subfolders.resize(std::min(subfolders.size(), EndedAt.subfolders));
        }
        f.Progress = 0;
        f.ProgressMax = static_cast<std::int32_t>(subfolders.size());
        if (f.OnProgress) {
            Synchronize(&TSearchThread::DoProgress);
        }
    }
    if (result) {
        for (std::size_t i = 0; i < subfolders.size(); ++i) {
            if (topLevel) {
                // Settling before each write keeps Progress out of the worker's hands while a
                // batch runs in the finder's thread.
                if (!SettleBatch()) {
                    result = false;
                    break;
                }
                f.Progress = static_cast<std::int32_t>(i);
                if (f.OnProgress) {
                    Synchronize(&TSearchThread::DoProgress);
                }
            }
            result = WalkFolder(subfolders[i].path, subfolders[i].id);
            if (!result || Terminated()) {
                break;
            }
        }
    }
    return result;
}

// The fields are copied because data is reused for the next entry. Names are appended to one
// shared string, addressed by offset and length, so queuing allocates nothing per file. An
// unterminated name is cut at MaxPath - 1 characters.
void TSearchThread::QueueFile(const FindData& data) {
    PendingFile& file = PendingFiles.emplace_back();
    file.attributes = data.dwFileAttributes;
    file.created = data.ftCreationTime;
    file.accessed = data.ftLastAccessTime;
    file.written = data.ftLastWriteTime;
    file.sizeHigh = data.nFileSizeHigh;
    file.sizeLow = data.nFileSizeLow;
    file.fileId = data.fileId;
    file.sizeOnDisk = WalkSizeOnDisk;
    std::copy_n(data.cAlternateFileName, std::size(data.cAlternateFileName), file.alternate);
    const char16_t* end =
        std::find(data.cFileName, data.cFileName + platform::MaxPath - 1, char16_t(0));
    const std::u16string_view name(data.cFileName, std::size_t(end - data.cFileName));
    file.nameOffset = std::uint32_t(PendingNames.size());
    file.nameLength = std::uint32_t(name.size());
    PendingNames.append(name);
}

void TSearchThread::ClearPendingFiles() {
    PendingFiles.clear();
    PendingNames.clear();
}

// Returns false only when the previous batch ended the walk. The new batch is handed over without
// waiting, and BatchInFlight makes the next SettleBatch wait for its answer.
bool TSearchThread::FlushPendingFiles(WalkPoint at) {
    if (PendingFiles.empty()) {
        return true;
    }
    if (!SettleBatch()) {
        return false;
    }
    // Double buffering: the batch keeps its files until it is settled, the
    // walk queues the next ones in the vector the last batch left empty.
    BatchFiles.swap(PendingFiles);
    BatchNames.swap(PendingNames);
    BatchFolder.swap(PendingFolder);
    BatchTotal = WalkSizeOnDisk;
    BatchAt = at;
    Publish(&TSearchThread::DoAddFiles);
    BatchInFlight = true;
    return true;
}

// With no batch out, this only reports whether the walk is still live. Otherwise it waits for the
// answer, and ClearAfter empties the batch buffers on every exit, a rethrow included.
bool TSearchThread::SettleBatch() {
    if (!BatchInFlight) {
        return !WalkEnded;
    }
    AwaitAnswer(BatchFiles.size());
    BatchInFlight = false;
    struct ClearAfter {
        std::vector<PendingFile>& files;
        std::u16string& names;
        ~ClearAfter() {
            files.clear();
            names.clear();
        }
    } clear{BatchFiles, BatchNames};
    TFindFile& f = FindFile_;
    if (HandlerException) {
        // The run ends here, with the total the handler saw.
        WalkSizeOnDisk = f.SizeOnDisk;
        ClearPendingFiles();
        RethrowHandlerException();
    }
    // PendingDone is the number of batch entries the handler got through. The walk goes on only if
    // it got through all of them with no cancel, abort or termination.
    if (PendingDone == BatchFiles.size() && !Cancel && !f.Aborted() && !Terminated()) {
        return true;
    }
    // The walk ends after the last file handed over; the ones listed after it
    // count as never listed.
    WalkSizeOnDisk = PendingDone > 0 ? BatchFiles[PendingDone - 1].sizeOnDisk : BatchTotal;
    ClearPendingFiles();
    WalkEnded = true;
    EndedAt = BatchAt;
    return false;
}

// With ClusterSize 4096, a 5000-byte file adds 2 clusters, 8192 bytes, and an empty file adds 0. A
// ClusterSize of 0 switches counting off.
void TSearchThread::AddSizeOnDisk(const FindData& data) {
    if (ClusterSize == 0) {
        return;
    }
    // Whole clusters, in integers: a 64-bit count cannot wrap as a 32-bit one would.
    const std::uint64_t clusters = (data.fileSize() + ClusterSize - 1) / ClusterSize;
    WalkSizeOnDisk += static_cast<long double>(clusters) * ClusterSize;
}

} // namespace tarnwick
