// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/skipped_entries.h"

#include <mutex>
#include <set>
#include <utility>

namespace tarnwick::platform {

namespace {

// Far more than any real volume produces; a corrupt one can produce millions.
constexpr std::size_t maxKept = 10000;

// Reports come from every thread that reads (the walk, the window's thread,
// a command's worker).
std::mutex guard;

std::vector<SkippedEntry> kept;
// A folder listed twice reports its entries once.
std::set<std::pair<Path, std::string>> seen;
std::size_t droppedCount = 0;

} // namespace

void reportSkippedEntry(Path path, std::string reason) {
    const std::lock_guard hold(guard);
    if (seen.count({path, reason})) {
        return;
    }
    if (kept.size() >= maxKept) {
        ++droppedCount;
        return;
    }
    seen.emplace(path, reason);
    kept.push_back({std::move(path), std::move(reason)});
}

std::vector<SkippedEntry> takeSkippedEntries(std::size_t* dropped) {
    const std::lock_guard hold(guard);
    if (dropped) {
        *dropped = droppedCount;
    }
    droppedCount = 0;
    seen.clear();
    return std::exchange(kept, {});
}

} // namespace tarnwick::platform
