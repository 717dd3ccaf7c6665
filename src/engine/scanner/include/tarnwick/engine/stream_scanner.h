// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TStreamScanner: one whole scan of a set of drives or one folder. It runs the
// finder over the location, lists the streams of every file and folder the
// walk reaches, leaves out the well-known harmless names when asked, and
// hands each remaining stream to its owner. It shows no message of its own: a
// location that is not NTFS simply starts nothing, and a file whose streams
// cannot be listed contributes nothing.
//
// Every file and every folder is examined exactly once, the root included:
// names without a dot, any time stamp, any size, folders without subfolders.
// Junctions and symbolic links are examined themselves but never entered.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tarnwick/engine/ads.h"

namespace tarnwick {

class TFindFile;
class TStreamScanner;

using TScannerNotifyEvent = std::function<void(TStreamScanner* sender)>;
// FileName has no trailing backslash; a drive root is "C:".
using TStreamFoundEvent = std::function<void(const std::u16string& fileName, TADSObject stream)>;
// FolderName as the finder gives it, with a trailing backslash.
using TScanProgressEvent =
    std::function<void(const std::u16string& folderName, std::uint8_t percent)>;
using TNewFolderEvent = std::function<void(const std::u16string& folder, bool driveChanged,
                                           const std::u16string& volumeName)>;

class TStreamScanner {
public:
    TStreamScanner();
    ~TStreamScanner(); // stops a running scan first
    TStreamScanner(const TStreamScanner&) = delete;
    TStreamScanner& operator=(const TStreamScanner&) = delete;

    static constexpr std::array<std::u16string_view, 6> SafeStreamNames = {
        u"encryptable",        u"SummaryInformation", u"Zone.Identifier",
        u"OEStandardProperty", u"OECustomProperty",   u"favicon"};

    // Runs a scan of ScanDrives, or of ScanPath when ScanDrives is empty;
    // returns when it has ended, was aborted or was never started.
    void Execute();
    // Stops a running scan and returns when its worker has gone.
    void Abort();
    // Lists and reports the streams of one file or folder.
    // fileReference: the file's reference as its listing gave it (0 for a
    // folder, which the finder announces by name only).
    void ScanFile(std::u16string fileName, std::uint64_t fileReference = 0);

    TFindFile& Finder() { return *Finder_; }

    std::u16string ScanPath;
    std::u16string ScanDrives; // one letter per drive
    bool IgnoreSafeStreams = false;
    std::int64_t FilesScanned = 0;
    char16_t CurrentDrive = 0;
    std::int64_t TotalSize = 0; // used space of the scanned volumes, in 10,000-byte units
    // Files and folders the scanned volumes hold, when every one of them can
    // tell (0 otherwise): progress is then the share of them examined.
    std::uint64_t TotalEntries = 0;

    TScannerNotifyEvent OnScanStart;
    TScannerNotifyEvent OnScanEnd;
    TStreamFoundEvent OnStreamFound;
    // During OnStreamFound: the file reference (record and sequence) of the
    // file the stream belongs to, as its listing gave it; 0 when unknown.
    // A delete passes it on, so that it removes nothing from a file that
    // took the name since.
    std::uint64_t FoundFileReference = 0;
    // During OnStreamFound: why the stream is never deleted (it holds what
    // its file or the volume needs); empty for an ordinary stream.
    std::string FoundProtectedReason;
    TScanProgressEvent OnProgress;
    TNewFolderEvent OnNewFolder;

    // The percentage for a size on disk against TotalSize, within 0..100.
    static std::uint8_t PercentOf(long double sizeOnDisk, std::int64_t totalSize);
    // The percentage for entries examined against TotalEntries, within
    // 0..100; 100 only once every entry has been examined.
    static std::uint8_t PercentOfEntries(std::uint64_t examined, std::uint64_t total);

private:
    void FinderEnterFolder(const std::u16string& name);

    std::unique_ptr<TFindFile> Finder_;
    std::uint64_t FoldersEntered_ = 0;
};

} // namespace tarnwick
