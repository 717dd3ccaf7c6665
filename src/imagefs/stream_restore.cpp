// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/stream_restore.h"

#include "drive_table.h"
#include "platform/posix/errors.h"

namespace tarnwick::platform {

// Gives 0 when the drive table holds no volume for the letter, so a 0 here cannot be told apart
// from a volume whose serial is 0.
std::uint64_t volumeSerialOf(char16_t letter) {
    const auto volume = imagefs::DriveTable::instance().volume(letter);
    return volume ? volume->serialNumber64() : 0;
}

DWORD restoreStreamOf(char16_t letter, std::uint64_t serial, std::uint64_t reference,
                      const std::u16string& stream, const std::vector<std::uint8_t>& bytes) {
    // Clears any earlier error detail first, so a failure returned from this call carries only
    // detail set during it.
    posix::clearErrorDetail();
    const auto volume = imagefs::DriveTable::instance().volume(letter);
    if (!volume) {
        return error::PathNotFound;
    }
    return volume->restoreStream(serial, reference, stream, bytes);
}

} // namespace tarnwick::platform
