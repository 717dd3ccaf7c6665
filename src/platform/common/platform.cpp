#include "tarnwick/platform/platform.h"

#include <algorithm>
#include <atomic>

namespace tarnwick::platform {

namespace {
std::atomic<Platform*> replacement{nullptr};
}

Platform& currentPlatform() {
    Platform* p = replacement.load(std::memory_order_acquire);
    return p ? *p : systemPlatform();
}

void setCurrentPlatform(Platform* platform) {
    replacement.store(platform, std::memory_order_release);
}

void FindData::setFileName(const std::u16string& name) {
    const std::size_t n = std::min(name.size(), MaxPath - 1);
    std::copy_n(name.data(), n, cFileName);
    cFileName[n] = 0;
}

} // namespace tarnwick::platform
