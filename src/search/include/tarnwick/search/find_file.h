// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TFindFile: a non-visual file finder. Execute walks the SearchFolders in a
// worker thread (TSearchThread) and hands every file that passes the criteria
// to the owner through events that run in the thread that owns the finder
// (the GUI thread). The worker waits for each handler to return, except that
// it lists on while a batch of files is handed to OnAddFile (search_thread.h).
// Execute, Abort and the destructor wait for the worker in a nested event
// loop, so timers, window handlers and the events keep running meanwhile.
//
// Requirements: the owning thread has a Qt event dispatcher (a
// QCoreApplication exists), criteria, events and SearchFolders are left alone
// while a search runs (the worker reads them while OnAddFile runs), and
// neither Abort nor delete is called from inside one of the finder's
// synchronised handlers (Abort there only sets the flags: the worker is
// waiting for that handler, so it cannot be waited for).
//
// Failures are results, never errors: a folder that cannot be listed
// contributes nothing; an exception thrown by a handler ends the run with
// Aborted set and nothing shown.
//
// Filters for a caller that must see every entry (the stream scanner):
// AdmitAllFiles() switches the file tests off, OnEnterFolder announces each
// folder exactly once, ReportLinkFolders hands junctions and directory
// symbolic links over without entering them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

class QEventLoop;

#include "tarnwick/platform/types.h"
#include "tarnwick/search/content_search.h"
#include "tarnwick/search/sorted_string_list.h"

namespace tarnwick {

class TSearchThread;

// Sender: the finder, or for OnProgress the search thread.
using TNotifyEvent = std::function<void(QObject* sender)>;
// Name: a folder with its trailing backslash, or a file's full path.
using TFileEvent = std::function<void(const platform::Path& name, bool& cancel)>;
// Path: the folder with its trailing backslash; the name is data.cFileName.
using TAddEvent =
    std::function<void(const platform::Path& path, const platform::FindData& data, bool& cancel)>;
using TNewFolderSearchEvent = std::function<void(const platform::Path& folder)>;

enum class TThreadPriority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

class TFindFile : public QObject {
public:
    // The owner, when given, deletes the finder with itself.
    explicit TFindFile(QObject* owner = nullptr);
    // Stops a running search and waits for it; AfterExecute does not fire.
    ~TFindFile() override;
    TFindFile(const TFindFile&) = delete;
    TFindFile& operator=(const TFindFile&) = delete;

    // Runs one search and returns when its worker has gone (AfterExecute has
    // fired by then). Ignored while Busy.
    void Execute();
    // Sets Aborted; during a run, tells the worker to stop and waits for it.
    void Abort();

    // --- Published properties ---
    // Admitted attribute bits (0..8); stored as an exclusion mask.
    int GetAttributes() const;
    void SetAttributes(int value);
    const std::u16string& FindString() const { return FindString_; }
    void SetFindString(const std::u16string& text);
    bool RecurseDirs = true;
    TThreadPriority ThreadPriority() const { return ThreadPriority_; }
    // Reaches a running worker at once; a new worker always starts at Normal.
    void SetThreadPriority(TThreadPriority priority);
    // Searched in order; entries accumulate until the owner clears them.
    std::vector<platform::Path>& SearchFolders() { return SearchFolders_; }
    const std::vector<platform::Path>& SearchFolders() const { return SearchFolders_; }
    // Copies the list; nullptr empties SearchFolders.
    void SetSearchFolders(const std::vector<platform::Path>* folders);
    bool IncludeZeroLengthFiles = false;
    TNotifyEvent AfterExecute;
    TNotifyEvent BeforeExecute;
    TAddEvent OnAddFile;
    // Once per walkable subfolder, with the listed folder's name.
    TFileEvent OnChDir;
    TNewFolderSearchEvent OnNewFolderSearch;
    TFileEvent OnScanFile;
    TNotifyEvent OnProgress;
    std::int32_t Progress = 0;
    std::int32_t ProgressMax = 0;
    // The one event that runs in the worker thread.
    TNotifyEvent OnExecuteInEndOfThread;

    // --- Public criteria ---
    const std::vector<std::u16string>& FileMasks() const { return FileMasks_; }
    void SetFileMask(std::u16string_view text);
    bool MatchesFileMask(std::u16string_view name) const;
    static bool MatchMask(std::u16string_view name, std::u16string_view mask);
    SortedStringList ExcludedFolders; // lower-case full paths without trailing backslash
    SortedStringList ExcludedNames;   // file and folder names
    // Compared with the full 64-bit size of a file.
    std::int64_t MinSize = 0;
    std::int64_t MaxSize = 2147483647;
    // Index 0..5: CreatedFrom, CreatedTo, AccessedFrom, AccessedTo,
    // ModifiedFrom, ModifiedTo. Other indexes read 0.0 and ignore writes.
    double GetDateLimit(int index) const;
    void SetDateLimit(int index, double value);
    double CreatedFrom() const { return GetDateLimit(0); }
    void SetCreatedFrom(double v) { SetDateLimit(0, v); }
    double CreatedTo() const { return GetDateLimit(1); }
    void SetCreatedTo(double v) { SetDateLimit(1, v); }
    double AccessedFrom() const { return GetDateLimit(2); }
    void SetAccessedFrom(double v) { SetDateLimit(2, v); }
    double AccessedTo() const { return GetDateLimit(3); }
    void SetAccessedTo(double v) { SetDateLimit(3, v); }
    double ModifiedFrom() const { return GetDateLimit(4); }
    void SetModifiedFrom(double v) { SetDateLimit(4, v); }
    double ModifiedTo() const { return GetDateLimit(5); }
    void SetModifiedTo(double v) { SetDateLimit(5, v); }
    TSearch& ContentSearch() { return ContentSearch_; }

    // --- Switches beyond the documented criteria (defaults keep them off) ---
    // False: the three date windows are not tested at all.
    bool UseDateWindows = true;
    // Once for every folder the walk lists (the top folder of each entry
    // included), before its entries, with the folder's name and trailing
    // backslash. Cancel skips that folder's entries and subfolders.
    TFileEvent OnEnterFolder;
    // False: OnEnterFolder never sets Cancel (it may still Abort). The walk
    // then announces a folder in the same stream as its files, without
    // waiting for the handler, and lists on; a Cancel set there is not seen.
    bool EnterFolderCancels = true;
    // True: a directory entry that is a reparse point (junction, symbolic
    // link) goes through the file tests to OnAddFile; it is never entered.
    bool ReportLinkFolders = false;
    // Every file passes: mask "*", all attributes, sizes 0..max, no date
    // windows, no content test, no zero-length shortcut.
    void AdmitAllFiles();

    // --- Run state ---
    // Cluster-rounded bytes of every file entry seen in the current run, for
    // handlers: each sees the total up to its own file or event.
    long double SizeOnDisk = 0;
    bool Busy() const { return Busy_; }
    bool Aborted() const { return Aborted_.load(std::memory_order_relaxed); }
    TSearchThread* SearchThread() const { return SearchThread_; }

protected:
    // Fires BeforeExecute and starts the worker.
    virtual void StartSearch();
    // Runs in the owning thread when the worker has ended: clears Busy and
    // fires AfterExecute unless the finder is being destroyed.
    virtual void SearchFinished();

    bool event(QEvent* e) override;

private:
    friend class TSearchThread;

    void waitForSearchThread();
    void releaseSearchThread(TSearchThread* thread);

    std::vector<std::u16string> FileMasks_;
    std::u16string FindString_;
    TSearch ContentSearch_;
    std::uint32_t AttributeMask_ = 0; // the excluded bits
    platform::FileTime DateLimits_[6];
    std::vector<platform::Path> SearchFolders_;
    TThreadPriority ThreadPriority_ = TThreadPriority::Normal;
    TSearchThread* SearchThread_ = nullptr;
    bool Busy_ = false;
    std::atomic<bool> Aborted_{false};
    bool Destroying_ = false;
    int SyncDepth_ = 0;                  // synchronised handlers running now
    std::vector<QEventLoop*> WaitLoops_; // Execute, Abort and the destructor waiting
};

} // namespace tarnwick
