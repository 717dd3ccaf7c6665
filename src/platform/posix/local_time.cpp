// SPDX-License-Identifier: GPL-3.0-or-later
#include <ctime>
#include <limits>

#include "tarnwick/platform/time_conversions.h"

namespace tarnwick::platform {

namespace {

constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
// Windows refuses file times with the top bit set; so do we.
constexpr std::uint64_t MaxFileTime = std::numeric_limits<std::int64_t>::max();

// Seconds east of UTC in force at the given UTC second, from the TZ database.
bool utcOffsetAt(std::int64_t unixSeconds, std::int64_t& offset) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    if (static_cast<std::int64_t>(t) != unixSeconds) {
        return false;
    }
    // localtime_r need not look at TZ again; tzset makes a changed zone count.
    tzset();
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr) {
        return false;
    }
    offset = parts.tm_gmtoff;
    return true;
}

std::int64_t floorSeconds(std::uint64_t ticks) {
    return static_cast<std::int64_t>(ticks / TicksPerSecond) - SecondsFrom1601To1970;
}

bool shifted(std::uint64_t ticks, std::int64_t offsetSeconds, FileTime& out) {
    const std::int64_t delta = offsetSeconds * TicksPerSecond;
    if ((delta < 0 && ticks < static_cast<std::uint64_t>(-delta)) ||
        (delta > 0 && ticks + static_cast<std::uint64_t>(delta) > MaxFileTime)) {
        return false;
    }
    out = FileTime::fromValue(ticks + static_cast<std::uint64_t>(delta));
    return true;
}

} // namespace

bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    const std::uint64_t ticks = utc.value();
    std::int64_t offset = 0;
    if (ticks > MaxFileTime || !utcOffsetAt(floorSeconds(ticks), offset)) {
        return false;
    }
    return shifted(ticks, offset, local);
}

bool localFileTimeToFileTime(const FileTime& local, FileTime& utc) {
    const std::uint64_t ticks = local.value();
    if (ticks > MaxFileTime) {
        return false;
    }
    // The offset depends on the UTC instant we are looking for: guess it from
    // the local reading, then take the offset in force at the guess. Around a
    // change of offset the second pass settles which side the reading is on;
    // a reading that falls into a spring-forward gap gets one of the two.
    const std::int64_t localSeconds = floorSeconds(ticks);
    std::int64_t first = 0;
    std::int64_t second = 0;
    if (!utcOffsetAt(localSeconds, first) || !utcOffsetAt(localSeconds - first, second)) {
        return false;
    }
    std::int64_t offset = first;
    if (second != first) {
        std::int64_t check = 0;
        if (!utcOffsetAt(localSeconds - second, check)) {
            return false;
        }
        if (check == second) {
            offset = second;
        }
    }
    return shifted(ticks, -offset, utc);
}

} // namespace tarnwick::platform
