// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A one-line progress display on the error stream, shown only when that stream
// is a terminal and the work takes long enough to be worth watching.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace tarnwick::cli {

class Progress {
public:
    Progress(std::ostream& err, bool enabled, std::string label, std::int64_t total);
    ~Progress() { finish(); }
    void advance(std::int64_t amount);
    void show(const std::string& text); // free-form, for walks without a total
    void finish();

private:
    void draw(const std::string& text);

    std::ostream& err_;
    bool enabled_;
    std::string label_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

} // namespace tarnwick::cli
