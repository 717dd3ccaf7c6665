// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/stream_scanner.h"

#include <algorithm>
#include <cmath>

#include "tarnwick/engine/error_text.h"
#include "tarnwick/engine/volume_queries.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/protected_streams.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/search/find_file.h"

namespace tarnwick {

namespace {

// Used space in the scanner's 10,000-byte units, rounded half to even.
std::int64_t usedUnits(char16_t drive) {
    return std::int64_t(std::nearbyint(GetDriveUsedSize(drive) / 10000.0));
}

bool isSafeName(const std::u16string& name) {
    const auto& names = TStreamScanner::SafeStreamNames;
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

TStreamScanner::TStreamScanner() : Finder_(std::make_unique<TFindFile>()) {}

TStreamScanner::~TStreamScanner() = default;

std::uint8_t TStreamScanner::PercentOf(long double sizeOnDisk, std::int64_t totalSize) {
    if (sizeOnDisk <= 0 || totalSize <= 0) {
        return 0;
    }
    const long double percent = std::nearbyint(sizeOnDisk / 10000.0L / totalSize * 100.0L);
    // Clamped rather than wrapped: the folder's volume may hold more than its
    // used space said when the scan began.
    return std::uint8_t(std::clamp<long double>(percent, 0, 100));
}

std::uint8_t TStreamScanner::PercentOfEntries(std::uint64_t examined, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    // Rounded down, so that 100 means done; more entries than counted (files
    // created during the walk) stay at 100.
    return std::uint8_t(std::min<std::uint64_t>(examined, total) * 100 / total);
}

void TStreamScanner::Execute() {
    TotalSize = 0;
    TotalEntries = 0;
    FilesScanned = 0;
    FoldersEntered_ = 0;
    auto& finder = *Finder_;
    bool entriesKnown = true;
    const auto measure = [&](char16_t drive) {
        TotalSize += usedUnits(drive);
        const std::uint64_t entries = platform::volumeEntriesInUse(drive);
        entriesKnown = entriesKnown && entries > 0;
        TotalEntries += entries;
    };
    if (!ScanDrives.empty()) {
        finder.SearchFolders().clear();
        for (char16_t drive : ScanDrives) {
            if (IsNTFSDrive(drive)) {
                measure(drive);
                finder.SearchFolders().push_back(std::u16string{drive, u':'});
            }
        }
    } else {
        if (ScanPath.empty() || !IsNTFSDrive(ScanPath[0])) {
            return;
        }
        measure(ScanPath[0]);
        finder.SearchFolders().assign(1, ScanPath);
    }
    if (!entriesKnown) {
        TotalEntries = 0; // one volume without a count: used space for all
    }

    finder.RecurseDirs = true;
    // Every file and folder is examined, whatever its name, size or dates,
    // and each folder once, through OnEnterFolder rather than OnChDir.
    finder.AdmitAllFiles();
    finder.ReportLinkFolders = true;
    finder.BeforeExecute = [this](QObject*) {
        if (OnScanStart) {
            OnScanStart(this);
        }
    };
    finder.AfterExecute = [this](QObject*) {
        if (OnScanEnd) {
            OnScanEnd(this);
        }
    };
    finder.OnAddFile = [this](const platform::Path& path, const platform::FindData& data, bool&) {
        ++FilesScanned;
        ScanFile(path + data.cFileName, data.fileId);
    };
    finder.OnChDir = nullptr;
    finder.OnEnterFolder = [this](const platform::Path& name, bool&) { FinderEnterFolder(name); };
    finder.EnterFolderCancels = false;
    finder.OnNewFolderSearch = [this](const platform::Path& folder) {
        if (folder.empty()) {
            return;
        }
        TVolumeInfo info;
        GetVolumeInfo(folder[0], info);
        const bool driveChanged = folder[0] != CurrentDrive;
        CurrentDrive = folder[0];
        if (OnNewFolder) {
            OnNewFolder(folder, driveChanged, info.Name);
        }
    };
    finder.OnProgress = nullptr;
    finder.Execute();
}

void TStreamScanner::Abort() {
    Finder_->Abort();
}

void TStreamScanner::FinderEnterFolder(const std::u16string& name) {
    ++FoldersEntered_;
    ScanFile(name);
    if (OnProgress) {
        OnProgress(name, TotalEntries > 0
                             ? PercentOfEntries(std::uint64_t(FilesScanned) + FoldersEntered_,
                                                TotalEntries)
                             : PercentOf(Finder_->SizeOnDisk, TotalSize));
    }
}

void TStreamScanner::ScanFile(std::u16string fileName, std::uint64_t fileReference) {
    FoundFileReference = fileReference;
    try {
        TADSObjectArray streams;
        const TFileADS file(std::move(fileName));
        if (!file.EnumStreams(streams)) {
            // Listed, yet not opened: its streams would be left out unseen.
            platform::reportSkippedEntry(
                file.FileName, "its streams cannot be read (" +
                                   systemErrorText(platform::currentPlatform().lastError()) + ")");
            return;
        }
        if (streams.empty()) {
            return;
        }
        std::u16string reportName = file.FileName;
        if (!reportName.empty() && reportName.back() == u'\\') {
            reportName.pop_back();
        }
        for (auto& stream : streams) {
            // Only the safe stream itself is left out; the file's other
            // streams are still examined.
            if (IgnoreSafeStreams && isSafeName(stream.Name)) {
                continue;
            }
            // Asked here, on the scan's own thread, and only for the names
            // that can be protected: a record read each.
            FoundProtectedReason.clear();
            if (stream.Name == u"WofCompressedData" || platform::underMetadataFolder(reportName) ||
                (reportName.size() > 3 && reportName[3] == u'$')) {
                FoundProtectedReason = platform::protectedStreamReasonOf(
                    TFileADS::StreamOwnerPath(reportName), stream.Name);
            }
            if (OnStreamFound) {
                OnStreamFound(reportName, stream);
            }
        }
    } catch (...) {
        // One file's failure never ends the scan.
    }
}

} // namespace tarnwick
