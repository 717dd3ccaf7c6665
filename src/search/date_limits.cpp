// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/time_conversions.h"
#include "tarnwick/search/criteria.h"

namespace tarnwick {

using platform::FileTime;

// Out-of-range values are pulled to the nearest limit, e.g. 80000.0 becomes 73050.0. The lower
// test is written negated because a NaN fails every comparison, so a NaN also lands on
// MinDateLimit.
double ClampDateLimit(double value) {
    if (value > MaxDateLimit) {
        value = MaxDateLimit;
    }
    if (!(value >= MinDateLimit)) { // NaN too
        value = MinDateLimit;
    }
    return value;
}

FileTime DateLimitToFileTime(double value) {
    constexpr FileTime unconvertible{65535, 65535};
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    FileTime local;
    FileTime utc;
    // The three conversions run in this order, and the first one that fails stops the rest. The
    // value is clamped first, so only a platform conversion failure can reach the sentinel.
    if (!platform::dateTimeToDosDateTime(ClampDateLimit(value), dosDate, dosTime) ||
        !platform::dosDateTimeToFileTime(dosDate, dosTime, local) ||
        !platform::localFileTimeToFileTime(local, utc)) {
        return unconvertible;
    }
    return utc;
}

double FileTimeToDateLimit(const FileTime& time) {
    FileTime local;
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    double value = 0;
    if (!platform::fileTimeToLocalFileTime(time, local) ||
        !platform::fileTimeToDosDateTime(local, dosDate, dosTime) ||
        !platform::dosDateTimeToDateTime(dosDate, dosTime, value)) {
        // A failure in any of the three steps gives -1.0, never a partial result.
        return -1.0;
    }
    return value;
}

bool FileTimeNotAfter(const FileTime& a, const FileTime& b) {
    return a.value() <= b.value();
}

} // namespace tarnwick
