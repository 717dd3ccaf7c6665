// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TSearchThread: the worker of one TFindFile search. It walks each entry of
// SearchFolders depth-first, applies the criteria to every file entry, keeps
// SizeOnDisk, Progress and ProgressMax, and runs the finder's events in the
// finder's thread by synchronised calls.
//
// The worker waits for every call but one kind: a batch of files for
// OnAddFile is handed over and the walk goes on listing while the finder's
// thread handles it. At most one batch is in flight; every later call, the
// next batch and the end of each entry first wait for it. Handlers see what a
// walk that waited for each batch would show them: the same events in the same
// order and the same SizeOnDisk. A batch that ends the walk (a cancel, Abort,
// the finder going away) ends it where the batch was handed over: what the
// worker listed after that counts as never listed.
//
// One object per run: TFindFile starts it and deletes it once its body has
// ended. Network entries (starting with two backslashes) are walked through a
// free drive letter connected for the walk and disconnected after it.
//
// Entries the walk must not follow are left out and reported through
// platform::reportSkippedEntry: an entry without a name, a file entry named
// "." or "..", a folder that is one of the folders above it (by its identity
// on the volume), a folder already entered under another name (each folder
// is walked once per entry, so no damage can multiply the rows), and folders
// beyond the bounds below.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <QThread>

#include "tarnwick/platform/types.h"

namespace tarnwick {

class TFindFile;

class TSearchThread : public QThread {
public:
    explicit TSearchThread(TFindFile& owner);
    ~TSearchThread() override;
    TSearchThread(const TSearchThread&) = delete;
    TSearchThread& operator=(const TSearchThread&) = delete;

    TFindFile& FindFile() const { return FindFile_; }

    // Bounds of the walk, far above any real volume, so that a damaged or
    // crafted one cannot make it endless: folders deeper than MaxFolderDepth
    // levels below the entry, or with paths longer than MaxPathLength units
    // (the longest path the system accepts), are left out and reported.
    static constexpr std::size_t MaxFolderDepth = 1024;
    static constexpr std::size_t MaxPathLength = 32767;

    // The highest free letter from Z: down to B: ("Z:" when none is free);
    // bit n of the mask stands for drive 'A' + n.
    static platform::Path FindFreeDriveLetter(platform::DWORD driveMask);
    static platform::Path FindFreeDriveLetter();

    // 0 on success, else the system's error code. With showErrors a failure
    // is shown through the finder's message-box seam, in the finder's thread;
    // the search waits while it is open.
    platform::DWORD ConnectNetworkDrive(const platform::Path& localName,
                                        const platform::Path& remoteName, bool showErrors,
                                        bool noPrompt);
    platform::DWORD DisconnectNetworkDrive(const platform::Path& localName, bool showErrors,
                                           bool force, bool updateProfile);

protected:
    void run() override;
    // An exception that escaped RunSearch or OnExecuteInEndOfThread: shown
    // through the finder's exception display unless it is a SilentAbort.
    virtual void HandleSearchException(std::exception_ptr exception);

private:
    friend class TFindFile;
    using Method = void (TSearchThread::*)();

    // Where the walk stands in the folder it lists: which walk of a folder
    // (counted from the entry's start) and how many subfolders it holds so far.
    struct WalkPoint {
        std::uint64_t folder = 0;
        std::size_t subfolders = 0;
    };

    void RunSearch();
    void SearchEntry(const platform::Path& entry, const platform::Path& freeLetter);
    // folderId: the folder's identity on its volume, 0 when unknown.
    bool WalkFolder(const platform::Path& folder, std::uint64_t folderId = 0);
    // Whether a subfolder entry of the folder being walked may be entered;
    // reports the ones that may not.
    bool MayEnter(const platform::Path& path, const platform::FindData& data);
    void AddSizeOnDisk(const platform::FindData& data);
    bool FileMatches(const platform::Path& folder, const platform::FindData& data,
                     bool& folderCancel);
    bool NameMatches(const platform::FindData& data);
    bool ContentMatches(const platform::Path& folder, const platform::FindData& data,
                        bool& folderCancel);
    bool FileContains(const platform::Path& path);
    void ShowError(const char16_t* prefix, platform::DWORD code, const char16_t* caption);
    bool Terminated() const { return isInterruptionRequested(); }

    // Runs the method in the finder's thread and waits; a handler's exception
    // is thrown again here. A batch in flight is settled first; false, and
    // the method not run, when that batch ended the walk.
    bool Synchronize(Method method);
    // Asks the finder's thread to run the method; AwaitAnswer waits for it.
    void Publish(Method method);
    // `items`: how many files the call hands over.
    void AwaitAnswer(std::size_t items);
    void RethrowHandlerException();
    // The finder's side of Synchronize: runs the pending call, and the calls
    // that follow it closely, in the finder's thread.
    void ServeSynchronized();
    void RunPending();

    void DoChDir();
    void DoEnterFolder();
    void DoNewFolderSearch();
    void DoAddFile();
    void DoAddFiles();
    // Hands the files queued for OnAddFile over as one batch without waiting
    // for it, once the batch before it is settled; false when the walk has
    // ended (the queued files then count as never listed).
    bool FlushPendingFiles(WalkPoint at);
    // Waits for the batch in flight, if any, and applies its outcome; false
    // once a batch has ended the walk of this entry (EndedAt says where). A
    // handler's exception is thrown again here.
    bool SettleBatch();
    void DoProgress();
    void DoScanFile();
    void DoShowMessage();
    void ShowSearchException();

    TFindFile& FindFile_;
    bool TopLevel = false;
    platform::Path ScanFileName;
    platform::Path EventFolder;
    platform::Path NewFolder;
    const platform::FindData* EventData = nullptr;
    bool Cancel = false;

    // Files of the folder being listed that wait for OnAddFile, each with the
    // size on disk counted up to and including it. Handing them over in
    // groups keeps the cost per file low; every other event flushes them
    // first, so handlers see the same order and the same totals.
    // A file keeps its find record without the unused tail of the name
    // buffer (a copy of the whole record per file was most of the walk's
    // own time); its name is in the batch's pool.
    struct PendingFile {
        platform::DWORD attributes = 0;
        platform::FileTime created, accessed, written;
        platform::DWORD sizeHigh = 0, sizeLow = 0;
        std::uint64_t fileId = 0;
        char16_t alternate[14] = {};
        std::uint32_t nameOffset = 0, nameLength = 0;
        long double sizeOnDisk = 0;
        bool entersFolder = false; // announces the batch's folder instead
    };
    std::vector<PendingFile> PendingFiles;
    std::u16string PendingNames;
    platform::Path PendingFolder;
    void QueueFile(const platform::FindData& data);
    void ClearPendingFiles();

    // The batch handed over last. While it is in flight the finder's thread
    // owns it, PendingDone, Cancel and the finder's SizeOnDisk; the worker
    // counts in WalkSizeOnDisk and publishes it before its next call.
    std::vector<PendingFile> BatchFiles;
    std::u16string BatchNames;
    platform::Path BatchFolder;
    platform::FindData BatchRecord; // the record a handler is shown, one file at a time
    long double BatchTotal = 0;     // the walk's total when it was handed over
    WalkPoint BatchAt;
    bool BatchInFlight = false;
    std::size_t PendingDone = 0; // how many the handlers took
    long double WalkSizeOnDisk = 0;
    // Set once a batch has ended the walk of the current entry.
    bool WalkEnded = false;
    WalkPoint EndedAt;
    std::uint64_t FoldersWalked = 0; // of the current entry
    std::exception_ptr CurrentException;

    // The identities of the folders from the entry's top down to the one
    // being walked (0 where unknown): an entry naming one of them would make
    // the walk endless.
    std::vector<std::uint64_t> AncestorIds;
    // The identities of the folders entered in the current entry: a second
    // name for one of them (damage, or a crafted volume) would walk its
    // whole tree again, and a chain of them doubles the walk at every level.
    std::unordered_set<std::uint64_t> EnteredIds;

    // Per run.
    bool AllFiles = false;
    std::uint64_t ClusterSize = 0;
    std::u16string NameBuffer;            // lower-cased names, reused
    std::vector<std::uint8_t> ReadBuffer; // content test, reused
    platform::Path MessageText;
    platform::Path MessageCaption;

    // The hand-off of one synchronised call (synchronize.cpp).
    Method PendingMethod = nullptr;
    std::atomic<bool> Requested{false};     // a call waits to be run
    std::atomic<bool> Listening{false};     // the finder's thread is looking for calls
    std::atomic<std::uint32_t> Answered{0}; // the call has run
    // For a worker that sleeps until the answer, with a deadline: a posted
    // event can go unnoticed by the finder's event loop (see AwaitAnswer).
    std::mutex AnswerMutex;
    std::condition_variable AnswerReady;
    std::int64_t RunNanoseconds = 0;  // how long the last call ran, from its answer
    std::int64_t ItemNanoseconds = 0; // the handlers' time per file handed over
    std::chrono::steady_clock::time_point PublishedAt;
    std::exception_ptr HandlerException;
};

} // namespace tarnwick
