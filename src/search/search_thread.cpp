// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/search/search_thread.h"
#include <algorithm>

#include <QCoreApplication>

#include "tarnwick/platform/platform.h"
#include "tarnwick/search/criteria.h"
#include "tarnwick/search/find_file.h"
#include "tarnwick/search/finder_dialogs.h"
#include "thread_events.h"

namespace tarnwick {

using platform::Path;

QEvent::Type ThreadEvent::synchronize() {
    static const auto type = static_cast<Type>(registerEventType());
    return type;
}

QEvent::Type ThreadEvent::finished() {
    static const auto type = static_cast<Type>(registerEventType());
    return type;
}

TSearchThread::TSearchThread(TFindFile& owner) : FindFile_(owner) {
    // The walk recurses once per folder level; NTFS paths allow thousands.
    setStackSize(32u << 20);
}

TSearchThread::~TSearchThread() = default;

void TSearchThread::run() {
    try {
        CurrentException = nullptr;
        TopLevel = true;
        RunSearch();
        if (FindFile_.OnExecuteInEndOfThread) {
            FindFile_.OnExecuteInEndOfThread(&FindFile_);
        }
    } catch (...) {
        try {
            HandleSearchException(std::current_exception());
        } catch (...) {
            // Nothing is left to report it to.
        }
    }
    // The last touch of the finder: it deletes this object when it gets the
    // event. Posted at the priority of the synchronised calls, so it comes
    // after any of their events still queued.
    QCoreApplication::postEvent(&FindFile_, new ThreadEvent(ThreadEvent::finished(), this),
                                Qt::HighEventPriority);
}

void TSearchThread::HandleSearchException(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const SilentAbort&) {
        return;
    } catch (...) {
    }
    CurrentException = exception;
    try {
        Synchronize(&TSearchThread::ShowSearchException);
    } catch (...) {
    }
    CurrentException = nullptr;
}

void TSearchThread::ShowSearchException() {
    showFinderException(CurrentException);
}

void TSearchThread::DoChDir() {
    if (FindFile_.OnChDir) {
        FindFile_.OnChDir(EventFolder, Cancel);
    }
}

void TSearchThread::DoEnterFolder() {
    if (FindFile_.OnEnterFolder) {
        FindFile_.OnEnterFolder(EventFolder, Cancel);
    }
}

void TSearchThread::DoNewFolderSearch() {
    if (FindFile_.OnNewFolderSearch) {
        FindFile_.OnNewFolderSearch(NewFolder);
    }
}

void TSearchThread::DoAddFile() {
    if (FindFile_.OnAddFile) {
        FindFile_.OnAddFile(EventFolder, *EventData, Cancel);
    }
}

void TSearchThread::DoAddFiles() {
    TFindFile& f = FindFile_;
    PendingDone = 0;
    for (const PendingFile& file : BatchFiles) {
        if (f.Aborted() || Terminated()) {
            break;
        }
        f.SizeOnDisk = file.sizeOnDisk;
        ++PendingDone;
        if (file.entersFolder) {
            bool unseen = false;
            f.OnEnterFolder(BatchFolder, unseen);
        } else if (f.OnAddFile) {
            // The name's tail beyond its end is left as it is: the record
            // is read up to the terminating NUL.
            platform::FindData& record = BatchRecord;
            record.dwFileAttributes = file.attributes;
            record.ftCreationTime = file.created;
            record.ftLastAccessTime = file.accessed;
            record.ftLastWriteTime = file.written;
            record.nFileSizeHigh = file.sizeHigh;
            record.nFileSizeLow = file.sizeLow;
            record.fileId = file.fileId;
            std::copy_n(file.alternate, std::size(file.alternate), record.cAlternateFileName);
            BatchNames.copy(record.cFileName, file.nameLength, file.nameOffset);
            record.cFileName[file.nameLength] = 0;
            f.OnAddFile(BatchFolder, record, Cancel);
        }
        if (Cancel) {
            break;
        }
    }
}

void TSearchThread::DoProgress() {
    if (FindFile_.OnProgress) {
        FindFile_.OnProgress(this);
    }
}

void TSearchThread::DoScanFile() {
    if (FindFile_.OnScanFile) {
        FindFile_.OnScanFile(ScanFileName, Cancel);
    }
}

void TSearchThread::DoShowMessage() {
    showFinderMessage(MessageText, MessageCaption);
}

void TSearchThread::RunSearch() {
    TFindFile& f = FindFile_;
    for (int from = 0; from < 6; from += 2) {
        const double lower = f.GetDateLimit(from);
        const double upper = f.GetDateLimit(from + 1);
        if (upper < lower) {
            f.SetDateLimit(from, upper);
            f.SetDateLimit(from + 1, lower);
        }
    }
    if (f.MaxSize < f.MinSize) {
        std::swap(f.MinSize, f.MaxSize);
    }
    f.SizeOnDisk = 0;
    WalkSizeOnDisk = 0;
    try {
        const Path freeLetter = FindFreeDriveLetter().substr(0, 2);
        // By index and by copy: a handler that adds entries must not leave
        // the walk with a dangling reference.
        for (std::size_t i = 0; i < f.SearchFolders_.size(); ++i) {
            const Path entry = f.SearchFolders_[i];
            // Also stop when the finder is being destroyed: its owner is going
            // away and must not get OnNewFolderSearch for the remaining entries.
            if (Terminated()) {
                break;
            }
            SearchEntry(entry, freeLetter);
            if (f.Aborted()) {
                break;
            }
        }
    } catch (...) {
        f.Aborted_ = true;
    }
    // Every entry ends with its last batch settled.
    f.SizeOnDisk = WalkSizeOnDisk;
}

namespace {

constexpr std::u16string_view AllFilesSuffix = u"*.*";

} // namespace

void TSearchThread::SearchEntry(const Path& entry, const Path& freeLetter) {
    TFindFile& f = FindFile_;
    Path folder = entry;
    const bool network = entry.starts_with(u"\\\\");
    bool connected = false;
    WalkEnded = false;
    FoldersWalked = 0;
    EnteredIds.clear();
    try {
        if (network) {
            Path remote = entry;
            if (remote.ends_with(AllFilesSuffix)) {
                remote.resize(remote.size() - AllFilesSuffix.size());
            }
            while (remote.size() > 2 && remote.back() == u'\\') {
                remote.pop_back();
            }
            // A failed connection leaves the letter alone: it may be another
            // drive already, which must neither be walked nor disconnected.
            connected = ConnectNetworkDrive(freeLetter, remote, true, false) == 0;
            folder = freeLetter;
        }
        if (f.OnNewFolderSearch) {
            NewFolder = entry;
            Synchronize(&TSearchThread::DoNewFolderSearch);
        }
        AllFiles = entry.ends_with(AllFilesSuffix);
        if (!network && AllFiles) {
            folder.resize(folder.size() - AllFilesSuffix.size());
        }
        ClusterSize =
            folder.empty() ? 0 : platform::clusterSize(platform::currentPlatform(), folder[0]);
        TopLevel = true;
        // "C:" is walked as "C:\", so it is tested as that.
        const Path probe = folder.size() == 2 && folder[1] == u':' ? folder + u'\\' : folder;
        if ((!network || connected) && !folder.empty() &&
            platform::currentPlatform().directoryExists(probe)) {
            WalkFolder(folder);
        }
        // The drive stays connected, and the next entry waits, until the
        // finder's thread is done with the entry's files.
        SettleBatch();
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        try {
            // A failure of the listing after a batch that ended the walk
            // belongs to what counts as never listed.
            if (BatchInFlight && !SettleBatch()) {
                failure = nullptr;
            }
        } catch (...) {
            failure = std::current_exception(); // the handler's came first
        }
        if (failure) {
            if (connected) {
                try {
                    DisconnectNetworkDrive(freeLetter, false, true, true);
                } catch (...) {
                }
            }
            std::rethrow_exception(failure);
        }
    }
    if (connected) {
        DisconnectNetworkDrive(freeLetter, true, true, true);
    }
}

Path TSearchThread::FindFreeDriveLetter(platform::DWORD driveMask) {
    for (int n = 25; n >= 1; --n) {
        if ((driveMask & (platform::DWORD(1) << n)) == 0) {
            return Path{char16_t(u'A' + n), u':'};
        }
    }
    return u"Z:";
}

Path TSearchThread::FindFreeDriveLetter() {
    return FindFreeDriveLetter(platform::currentPlatform().getLogicalDrives());
}

platform::DWORD TSearchThread::ConnectNetworkDrive(const Path& localName, const Path& remoteName,
                                                   bool showErrors, bool noPrompt) {
    constexpr platform::DWORD ConnectInteractive = 8;
    const platform::DWORD result = platform::currentPlatform().addNetworkConnection(
        localName, remoteName, noPrompt ? 0 : ConnectInteractive);
    if (result != 0 && showErrors) {
        ShowError(u"An error occured while connecting:\r\n", result, u"Error while connecting!");
    }
    return result;
}

platform::DWORD TSearchThread::DisconnectNetworkDrive(const Path& localName, bool showErrors,
                                                      bool force, bool updateProfile) {
    constexpr platform::DWORD ConnectUpdateProfile = 1;
    const platform::DWORD result = platform::currentPlatform().cancelNetworkConnection(
        localName, updateProfile ? ConnectUpdateProfile : 0, force);
    if (result != 0 && showErrors) {
        ShowError(u"An error occured while disconnecting:\r\n", result,
                  u"Error while disconnecting");
    }
    return result;
}

void TSearchThread::ShowError(const char16_t* prefix, platform::DWORD code,
                              const char16_t* caption) {
    MessageText = prefix + platform::currentPlatform().systemErrorMessage(code);
    MessageCaption = caption;
    if (QThread::currentThread() == this) {
        Synchronize(&TSearchThread::DoShowMessage);
    } else {
        DoShowMessage();
    }
}

} // namespace tarnwick
