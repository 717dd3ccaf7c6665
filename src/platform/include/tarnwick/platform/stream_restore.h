// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writing a deleted stream back, and what identifies the volume it came
// from. Both go through the volume behind a drive letter (see volume.h);
// on a platform or volume that cannot do it they answer 0 / NotSupported.

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

// The 64-bit serial number of the volume behind `letter`; 0 when unknown.
std::uint64_t volumeSerialOf(char16_t letter);

// Volume::restoreStream on the volume behind `letter`, in the write session
// a WriteBatch holds open (else one of its own): 0, or the code with
// lastErrorDetail() saying why it was refused or failed.
DWORD restoreStreamOf(char16_t letter, std::uint64_t serial, std::uint64_t reference,
                      const std::u16string& stream, const std::vector<std::uint8_t>& bytes);

} // namespace tarnwick::platform
