// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/volume.h"

#include <algorithm>

#include "tarnwick/platform/text.h"

namespace tarnwick::platform {

void DirEntry::toFindData(FindData& data) const {
    data.dwFileAttributes = attributes;
    data.ftCreationTime = created;
    data.ftLastAccessTime = accessed;
    data.ftLastWriteTime = written;
    // The 64-bit size is split into two halves: 0x100000010 gives high 1 and low 0x10.
    data.nFileSizeHigh = DWORD(size >> 32);
    data.nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
    // No short name is supplied, so it is left empty.
    data.cAlternateFileName[0] = 0;
    data.fileId = fileId;
    data.setFileName(name);
}

DWORD Volume::streamNamed(const std::u16string& path, std::u16string_view name, StreamInfo& found,
                          bool& isDirectory) {
    FileStreams all;
    // A nonzero error from streams is passed back unchanged.
    if (const DWORD err = streams(path, all)) {
        return err;
    }
    // Names are compared with ASCII case folding only.
    const StreamInfo* match = matchName(
        all.streams, name, [](const StreamInfo& s) -> const std::u16string& { return s.name; },
        asciiFoldedEqual);
    // A match whose name is empty is not accepted as a named stream, so asking for an empty name
    // gives FileNotFound.
    if (!match || match->name.empty()) {
        return error::FileNotFound;
    }
    found = *match;
    isDirectory = all.isDirectory;
    return 0;
}

bool isAddressableName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") {
        return false;
    }
    // Separators, the stream delimiter ':' and NUL would make the name split or change the path,
    // so they are refused.
    return std::none_of(name.begin(), name.end(),
                        [](char16_t c) { return c == u'\\' || c == u'/' || c == u':' || c == 0; });
}

bool asciiFoldedEqual(std::u16string_view a, std::u16string_view b) {
    // The sizes are checked first, because std::equal with three iterators reads b only for a's
    // length.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return asciiLower(x) == asciiLower(y); });
}

} // namespace tarnwick::platform
