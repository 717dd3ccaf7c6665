// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/platform.h"

#include <algorithm>
#include <atomic>

namespace tarnwick::platform {

namespace {
// Null means no test platform is in place, so currentPlatform falls back to systemPlatform. The
// release store and acquire load pair up, so a thread that loads the pointer sees the platform as
// it was built before setCurrentPlatform.
std::atomic<Platform*> replacement{nullptr};
}

Platform* replacementPlatform() {
    return replacement.load(std::memory_order_acquire);
}

void setCurrentPlatform(Platform* platform) {
    replacement.store(platform, std::memory_order_release);
}

std::uint64_t clusterSize(Platform& platform, char16_t drive) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    // The root is built from the letter as "X:\"; a failed query gives 0 rather than a guessed
    // size.
    if (!platform.getDiskFreeSpace(Path{drive, u':', u'\\'}, sectorsPerCluster, bytesPerSector,
                                   freeClusters, totalClusters)) {
        return 0;
    }
    // Both values are widened before multiplying: 8 sectors of 512 bytes give 4096.
    return std::uint64_t(sectorsPerCluster) * bytesPerSector;
}

void FindData::setFileName(const std::u16string& name) {
    // Names are cut to MaxPath - 1 units, so the terminating NUL always fits in cFileName.
    const std::size_t n = std::min(name.size(), MaxPath - 1);
    std::copy_n(name.data(), n, cFileName);
    cFileName[n] = 0;
}

} // namespace tarnwick::platform
