// SPDX-License-Identifier: GPL-3.0-or-later
#include "drive_table.h"
#include "platform/posix/errors.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {

std::uint64_t volumeEntriesInUse(char16_t letter) {
    const auto volume = imagefs::DriveTable::instance().volume(letter);
    return volume ? volume->entriesInUse() : 0;
}

DWORD pathOfReference(char16_t letter, std::uint64_t reference, Path& path) {
    platform::posix::clearErrorDetail();
    const auto volume = imagefs::DriveTable::instance().volume(letter);
    if (!volume) {
        return error::PathNotFound;
    }
    std::u16string inside;
    if (const DWORD err = volume->pathOfReference(reference, inside)) {
        return err;
    }
    // The names lead back to the file only where no other entry of a folder
    // takes them first (an exact twin, a crafted index): else no path names it.
    platform::DirEntry entry;
    const std::uint64_t record = reference & 0xFFFFFFFFFFFFull;
    if (volume->stat(inside, entry) != 0 || (entry.fileId & 0xFFFFFFFFFFFFull) != record) {
        platform::posix::setErrorDetail("record " + std::to_string(record) +
                                        " cannot be reached by a path");
        return error::FileNotFound;
    }
    path = volume->volumePath(inside);
    if (inside == u"\\") {
        path = Path{letter, u':', u'\\'};
    }
    return 0;
}

} // namespace tarnwick::platform
