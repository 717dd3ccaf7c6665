// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress.h"

#include <ostream>

namespace tarnwick::cli {

namespace {
// Nothing is drawn until 500 ms after construction, so short work shows no line; after that the
// line is redrawn at most once per 200 ms.
constexpr auto firstDelay = std::chrono::milliseconds(500);
constexpr auto redrawEvery = std::chrono::milliseconds(200);
} // namespace

Progress::Progress(std::ostream& err, bool enabled, std::string label, std::int64_t total)
    : err_(err), enabled_(enabled), label_(std::move(label)), total_(total) {}

// The count grows even when the display is disabled. The percentage uses integer division: 3 MiB
// done of 8 MiB shows 37%. The MiB figure is rounded down.
void Progress::advance(std::int64_t amount) {
    done_ += amount;
    if (!enabled_) {
        return;
    }
    const int percent = total_ > 0 ? int(done_ * 100 / total_) : 0;
    draw(label_ + ": " + std::to_string(done_ >> 20) + " MiB" +
         (total_ > 0 ? " (" + std::to_string(percent) + "%)" : std::string()));
}

void Progress::show(const std::string& text) {
    if (enabled_) {
        draw(text);
    }
}

void Progress::draw(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    // last_ starts at the clock's epoch, so only firstDelay holds back the first draw. Updates
    // that come too soon are dropped, not queued.
    if (now - start_ < firstDelay || now - last_ < redrawEvery) {
        return;
    }
    last_ = now;
    // Text over 78 characters keeps its last 75, behind "...", so the line stays at 78 characters
    // and keeps its changing end.
    std::string line = text.size() > 78 ? "..." + text.substr(text.size() - 75) : text;
    // "\r" returns to the start of the line and ESC[K erases the old text to its end.
    err_ << "\r\033[K" << line << std::flush;
    drawn_ = true;
}

// Clears the line only when one was drawn. The destructor calls it too, so a second call does
// nothing.
void Progress::finish() {
    if (drawn_) {
        err_ << "\r\033[K" << std::flush;
        drawn_ = false;
    }
}

} // namespace tarnwick::cli
