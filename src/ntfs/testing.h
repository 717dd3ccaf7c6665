// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Switches the tests and benchmarks turn: which reading serves a volume, and
// faults a real volume cannot be made to show on demand.

namespace tarnwick::ntfs::testing {
// Makes the next `count` read-only mounts fail, as a device that vanishes
// after a delete would.
void failReadOnlyMounts(int count);
// Turns the $MFT index on or off (volumes then walk their folders), from the
// next time a volume would build it. It starts on unless TARNWICK_MFT_INDEX=0
// is in the environment.
void useMftIndex(bool on);
// Folders are checked ahead of the walk on a second thread: on large volumes
// (0), on every volume (1) or never (-1), from the next index built.
void checkFoldersAhead(int when);
} // namespace tarnwick::ntfs::testing
