// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Streams that are not extra data but part of what holds a file or the
// volume together. Deleting one loses the file's contents or damages the
// volume, so they are listed, saved and hashed like any stream, and never
// deleted.

#include <cstdint>
#include <string_view>

namespace tarnwick::platform {

// The reparse tag of a file compressed by the Windows overlay filter: its
// contents live compressed in the WofCompressedData stream and the main
// data is empty (or a sparse stub).
inline constexpr std::uint32_t reparseTagWof = 0x80000017u;

// What is known of the file a stream belongs to.
struct StreamOwner {
    std::uint32_t reparseTag = 0; // 0 when the file is no reparse point
    // One of the file system's own files: the records below 16 other than
    // the root folder's, and everything under \$Extend ($UsnJrnl:$J,
    // $Secure:$SDS, $BadClus:$Bad, ...).
    bool systemFile = false;
};

// Why the stream `name` of such a file must stay ("holds the file's
// compressed contents"); null when it may be deleted.
const char* protectedStreamReason(std::u16string_view name, const StreamOwner& owner);

// Whether a volume path ("\$Extend\$UsnJrnl", "C:\$Extend\...") lies in the
// file system's own metadata folder.
bool underMetadataFolder(std::u16string_view path);

} // namespace tarnwick::platform
