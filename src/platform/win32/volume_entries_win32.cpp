// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {

// The MFT's record count needs FSCTL_GET_NTFS_VOLUME_DATA, which asks for an
// open volume handle and rights a user may lack; callers fall back to the
// used space.
std::uint64_t volumeEntriesInUse(char16_t) {
    return 0;
}

// Opening by file ID (OpenFileById) would serve here; until it is wired up
// the command line's reference form is refused on Windows.
DWORD pathOfReference(char16_t, std::uint64_t, Path&) {
    return error::NotSupported;
}

std::uint64_t fileReferenceOf(const Path&) {
    return 0;
}

} // namespace tarnwick::platform
