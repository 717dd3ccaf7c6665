// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the walk and thread tests share: a fake tree put in place as the
// platform, a finder over it, and the finder's message seams captured.

#include <gtest/gtest.h>

#include "fake_tree.h"
#include "recorder.h"
#include "tarnwick/platform/time_conversions.h"
#include "tarnwick/search/finder_dialogs.h"

namespace tarnwick::testing {

class FinderTest : public ::testing::Test {
protected:
    FinderTest() {
        setFinderMessageBox([this](const std::u16string& text, const std::u16string& caption) {
            messages.push_back(platform::toUtf8(caption) + " | " + platform::toUtf8(text));
        });
        setFinderExceptionDisplay([this](std::exception_ptr) { ++exceptionsShown; });
    }
    ~FinderTest() override {
        setFinderMessageBox({});
        setFinderExceptionDisplay({});
    }

    FakeTree tree;
    platform::ScopedPlatform scope{tree};
    std::vector<std::string> messages;
    int exceptionsShown = 0;
};

// The UTC file time of a local date and time.
inline platform::FileTime localTime(int y, int m, int d, int h = 0, int mi = 0) {
    platform::FileTime local;
    platform::FileTime utc;
    platform::dosDateTimeToFileTime(std::uint16_t(((y - 1980) << 9) | (m << 5) | d),
                                    std::uint16_t((h << 11) | (mi << 5)), local);
    platform::localFileTimeToFileTime(local, utc);
    return utc;
}

// Any UTC file time, also outside the DOS range.
inline platform::FileTime utcYear(int year) {
    // Days from 1601 to Jan 1 of `year`, proleptic Gregorian.
    const auto days = [](long y) { return 365 * y + y / 4 - y / 100 + y / 400; };
    const long d = days(year - 1) - days(1600);
    return platform::FileTime::fromValue(std::uint64_t(d) * 864000000000ull);
}

inline double dateValue(int y, int m, int d) {
    double v = 0;
    platform::dosDateTimeToDateTime(std::uint16_t(((y - 1980) << 9) | (m << 5) | d), 0, v);
    return v;
}

} // namespace tarnwick::testing
