// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstring>
#include <new>

#include "tarnwick/platform/platform.h"
#include "tarnwick/search/criteria.h"
#include "tarnwick/search/find_file.h"
#include "tarnwick/search/search_thread.h"

namespace tarnwick {

using platform::FindData;
using platform::Path;

// Cheap tests run before dear ones: size, date windows, attributes, the name, and last the
// content, which opens and reads the file.
bool TSearchThread::FileMatches(const Path& folder, const FindData& data, bool& folderCancel) {
    const TFindFile& f = FindFile_;
    const std::uint64_t size = data.fileSize();
    // The zero-length shortcut skips every later test, masks and attributes included.
    if (f.IncludeZeroLengthFiles && size == 0) {
        return true;
    }
    // A MinSize of 0 or less sets no lower bound, and a negative MaxSize rejects every file. With
    // MinSize 100 and MaxSize 1000, a 50-byte file fails, and so does a 0-byte file unless the
    // shortcut above applies.
    if ((f.MinSize > 0 && size < static_cast<std::uint64_t>(f.MinSize)) || f.MaxSize < 0 ||
        size > static_cast<std::uint64_t>(f.MaxSize)) {
        return false;
    }
    if (f.UseDateWindows) {
        // Each window is inclusive at both ends: [from] is its start and [from + 1] its end.
        const auto within = [&](const platform::FileTime& t, int from) {
            return FileTimeNotAfter(f.DateLimits_[from], t) &&
                   FileTimeNotAfter(t, f.DateLimits_[from + 1]);
        };
        if (!within(data.ftLastWriteTime, 4) || !within(data.ftCreationTime, 0) ||
            !within(data.ftLastAccessTime, 2)) {
            return false;
        }
    }
    // AttributeMask_ holds the excluded bits, so a file with any of them set is rejected.
    if ((data.dwFileAttributes & f.AttributeMask_) != 0) {
        return false;
    }
    return NameMatches(data) && ContentMatches(folder, data, folderCancel);
}

bool TSearchThread::NameMatches(const FindData& data) {
    if (AllFiles) {
        return true;
    }
    const std::vector<std::u16string>& masks = FindFile_.FileMasks_;
    if (masks.size() == 1 && masks.front() == u"*") {
        return true; // matches every name: no need to lower-case it
    }
    lowerCaseInto(data.cFileName, NameBuffer);
    // An empty lower-cased name passes no matter what masks are set.
    if (NameBuffer.empty()) {
        return true;
    }
    return std::any_of(masks.begin(), masks.end(),
                       [&](const std::u16string& mask) { return MatchMask(NameBuffer, mask); });
}

bool TSearchThread::ContentMatches(const Path& folder, const FindData& data, bool& folderCancel) {
    const TFindFile& f = FindFile_;
    if (f.FindString_.empty()) {
        return true;
    }
    ScanFileName = folder;
    ScanFileName += data.cFileName;
    // The handler runs in the finder's thread. Whatever Cancel it sets ends the folder only after
    // this file's content test.
    if (f.OnScanFile) {
        if (!Synchronize(&TSearchThread::DoScanFile)) {
            folderCancel = true; // listed after the batch that ended the walk
            return false;
        }
        folderCancel = Cancel;
    }
    return FileContains(ScanFileName);
}

bool TSearchThread::FileContains(const Path& path) {
    platform::Platform& p = platform::currentPlatform();
    const platform::Handle handle = p.createFile(path, platform::access::GenericRead,
                                                 platform::share::Read | platform::share::Write,
                                                 platform::flags::SequentialScan);
    if (handle == platform::InvalidHandle) {
        return false;
    }
    struct Closer {
        platform::Platform& p;
        platform::Handle h;
        ~Closer() { p.closeHandle(h); }
    } closer{p, handle};

    // Read in windows that overlap by the pattern's length less one, so every
    // occurrence lies whole in some window and memory stays bounded however
    // large the file. A file that fits one window is searched exactly whole.
    constexpr std::size_t Chunk = std::size_t(4) << 20;
    TSearch& search = FindFile_.ContentSearch_;
    // If the pattern is 5 characters long, the last 4 bytes of each window are carried into the
    // next one, and the buffer holds 4 bytes plus 4 MiB. An empty pattern clamps to 0.
    const auto overlap = static_cast<std::size_t>(std::max(search.PatternLength() - 1, 0));
    try {
        // When the buffer cannot be allocated, the file counts as not containing the text.
        ReadBuffer.resize(overlap + Chunk);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::size_t kept = 0;
    for (;;) {
        if (FindFile_.Aborted() || Terminated()) {
            return false;
        }
        platform::DWORD got = 0;
        if (!p.readFile(handle, ReadBuffer.data() + kept, platform::DWORD(Chunk), got)) {
            return false;
        }
        // A read of zero bytes means end of file, with no match found.
        if (got == 0) {
            return false;
        }
        const std::size_t length = kept + got;
        // Find returns a 1-based position, so any value above 0 means a match.
        if (search.Find(std::span<const std::uint8_t>(ReadBuffer.data(), length)) > 0) {
            return true;
        }
        // This keeps the final overlap bytes, or the whole text if it is shorter, at the front of
        // the buffer, so the next read appends right after them.
        kept = std::min(overlap, length);
        std::memmove(ReadBuffer.data(), ReadBuffer.data() + length - kept, kept);
    }
}

} // namespace tarnwick
