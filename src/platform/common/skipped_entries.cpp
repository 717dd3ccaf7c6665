// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/skipped_entries.h"

#include <atomic>
#include <set>
#include <utility>

namespace tarnwick::platform {

namespace {

// Far more than any real volume produces; a corrupt one can produce millions.
constexpr std::size_t maxKept = 10000;

// Reports are rare and short: a flag serves as the lock (the Windows tool
// chain's threads model has no std::mutex).
std::atomic_flag busy = ATOMIC_FLAG_INIT;

class Hold {
public:
    Hold() {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Hold() { busy.clear(std::memory_order_release); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

std::vector<SkippedEntry> kept;
// A folder listed twice reports its entries once.
std::set<std::pair<Path, std::string>> seen;
std::size_t droppedCount = 0;

} // namespace

void reportSkippedEntry(Path path, std::string reason) {
    Hold hold;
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
    Hold hold;
    if (dropped) {
        *dropped = droppedCount;
    }
    droppedCount = 0;
    seen.clear();
    return std::exchange(kept, {});
}

} // namespace tarnwick::platform
