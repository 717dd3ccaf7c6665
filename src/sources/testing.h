// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fault the tests plant in the next write session: a write or flush of the
// claimed source that fails, as a failing disk would.

#include <cstdint>

namespace tarnwick::sources::testing {
// The next write overlapping [offset, offset + length) of the claimed source
// fails with EIO; with `failFlush` its flush fails too.
void failVolumeWrites(std::uint64_t offset, std::uint64_t length, bool failFlush);
} // namespace tarnwick::sources::testing
