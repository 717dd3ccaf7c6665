// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a long command (saving, hashing, deleting) shares with the window while
// it runs: how far it has come and whether the user asked it to stop. The
// worker that copies or hashes writes it, the window's thread reads it, so
// every member is atomic.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

namespace tarnwick {

class CommandProgress {
public:
    // The work ahead, in any unit (bytes for a save, rows for a delete).
    void setTotal(std::uint64_t total) { total_ = total; }
    void advance(std::uint64_t done) { done_ += done; }
    // 0..100; 100 only when everything is done.
    int percent() const {
        const std::uint64_t total = total_;
        const std::uint64_t done = std::min<std::uint64_t>(done_, total);
        if (total == 0) {
            return 0;
        }
        return int(done * 100 / total);
    }

    void stop() { stop_ = true; }
    bool stopRequested() const { return stop_; }

private:
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> stop_{false};
};

// Runs work on a worker thread and waits for it in a nested event loop, so the
// window repaints and Stop or a close can be handled meanwhile. Returns when
// work has returned; an exception it threw is rethrown here.
void runInBackground(const std::function<void()>& work);

} // namespace tarnwick
