#include "tarnwick/platform/skipped_entries.h"

#include <mutex>
#include <utility>

namespace tarnwick::platform {

namespace {

// Far more than any real volume produces; a corrupt one can produce millions.
constexpr std::size_t maxKept = 10000;

std::mutex mutex;
std::vector<SkippedEntry> kept;
std::size_t droppedCount = 0;

} // namespace

void reportSkippedEntry(Path path, std::string reason) {
    std::lock_guard lock(mutex);
    if (kept.size() >= maxKept) {
        ++droppedCount;
        return;
    }
    kept.push_back({std::move(path), std::move(reason)});
}

std::vector<SkippedEntry> takeSkippedEntries(std::size_t* dropped) {
    std::lock_guard lock(mutex);
    if (dropped) {
        *dropped = droppedCount;
    }
    droppedCount = 0;
    return std::exchange(kept, {});
}

} // namespace tarnwick::platform
