/*
 * Looks up a drive letter in the drive table; a letter with no volume counts 0 entries.
 */
#include "drive_table.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {

std::uint64_t volumeEntriesInUse(char16_t letter) {
    const auto volume = linux_layer::DriveTable::instance().volume(letter);
    return volume ? volume->entriesInUse() : 0;
}

} // namespace tarnwick::platform
