// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>

#include "tarnwick/platform/time_conversions.h"

namespace tarnwick::platform {

namespace {

// FILETIME counts 100-nanosecond ticks.
constexpr std::int64_t TicksPerSecond = 10'000'000;
constexpr std::int64_t SecondsPerDay = 86'400;
constexpr std::int64_t TicksPerDay = TicksPerSecond * SecondsPerDay;
constexpr std::int64_t MillisecondsPerDay = SecondsPerDay * 1000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counting the year from March puts the leap day at the end. Example, 1970-01-01: y = 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // The subtraction makes the division round toward negative infinity for years before 0; 146097
    // is the number of days in a 400-year Gregorian cycle.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of daysFromCivil: the day number is shifted to a March-based era, split into era, year
// of era and day of year, and the month is mapped back to January-based, adding one to the year
// for January and February.
constexpr Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool isLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned daysInMonth(std::int64_t y, unsigned m) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// FileTimeEpochDays is negative (-134774), since 1601 lies before the 1970 origin of the day
// count; DateTimeEpochDays is the day-zero of the OLE Automation double date.
constexpr std::int64_t FileTimeEpochDays = daysFromCivil(1601, 1, 1);
constexpr std::int64_t DateTimeEpochDays = daysFromCivil(1899, 12, 30);

struct DosFields {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

// Date bits are 7 for years from 1980, 4 for the month and 5 for the day; time bits are 5 for the
// hour, 6 for the minute and 5 for seconds halved. Impossible fields are refused, for example
// month 0, February 30 in a non-leap year, or second fields 30 and 31 (60 and 62 seconds).
bool decodeDos(std::uint16_t dosDate, std::uint16_t dosTime, DosFields& f) {
    f.year = 1980 + (dosDate >> 9);
    f.month = (dosDate >> 5) & 0x0F;
    f.day = dosDate & 0x1F;
    f.hour = dosTime >> 11;
    f.minute = (dosTime >> 5) & 0x3F;
    f.second = (dosTime & 0x1F) * 2u;
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= daysInMonth(f.year, f.month) &&
           f.hour < 24 && f.minute < 60 && f.second < 60;
}

bool encodeDos(const DosFields& f, std::uint16_t& dosDate, std::uint16_t& dosTime) {
    // Seven year bits reach 1980 + 127 = 2107.
    if (f.year < 1980 || f.year > 2107) {
        return false;
    }
    dosDate = static_cast<std::uint16_t>(((f.year - 1980) << 9) | (f.month << 5) | f.day);
    // Odd seconds are truncated: 13 s is stored as 6 and reads back as 12 s.
    dosTime = static_cast<std::uint16_t>((f.hour << 11) | (f.minute << 5) | (f.second / 2));
    return true;
}

// A day and the seconds into it, in the DOS pair.
bool encodeDos(const Civil& c, std::int64_t seconds, std::uint16_t& dosDate,
               std::uint16_t& dosTime) {
    // `seconds` is taken to lie within one day (0..86399), so the hour stays below 24.
    const DosFields f{c.year,
                      c.month,
                      c.day,
                      static_cast<unsigned>(seconds / 3600),
                      static_cast<unsigned>(seconds / 60 % 60),
                      static_cast<unsigned>(seconds % 60)};
    return encodeDos(f, dosDate, dosTime);
}

} // namespace

bool fileTimeToDosDateTime(const FileTime& time, std::uint16_t& dosDate, std::uint16_t& dosTime) {
    const std::uint64_t v = time.value();
    // Values with the top bit set would turn negative as int64; refusing them keeps the division
    // and remainder below flooring correctly. The ticks are used as they are, with no time zone
    // conversion, and the sub-second ticks are dropped.
    if (v >= 0x8000000000000000ull) {
        return false;
    }
    const auto ticks = static_cast<std::int64_t>(v);
    const std::int64_t seconds = (ticks % TicksPerDay) / TicksPerSecond;
    return encodeDos(civilFromDays(FileTimeEpochDays + ticks / TicksPerDay), seconds, dosDate,
                     dosTime);
}

bool dosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FileTime& time) {
    DosFields f{};
    if (!decodeDos(dosDate, dosTime, f)) {
        return false;
    }
    // The year is at least 1980 here, so days and the tick count are positive and fit in 64 bits.
    const std::int64_t days = daysFromCivil(f.year, f.month, f.day) - FileTimeEpochDays;
    const std::int64_t seconds = f.hour * 3600 + f.minute * 60 + f.second;
    time = FileTime::fromValue(
        static_cast<std::uint64_t>(days * TicksPerDay + seconds * TicksPerSecond));
    return true;
}

bool dosDateTimeToDateTime(std::uint16_t dosDate, std::uint16_t dosTime, double& value) {
    DosFields f{};
    if (!decodeDos(dosDate, dosTime, f)) {
        return false;
    }
    const auto days =
        static_cast<double>(daysFromCivil(f.year, f.month, f.day) - DateTimeEpochDays);
    // Example: 1980-01-01 12:00:00 is 3652 days after 1970, 29221 days after 1899-12-30, giving
    // 29221.5.
    value = days + (f.hour * 3600 + f.minute * 60 + f.second) / double(SecondsPerDay);
    return true;
}

bool dateTimeToDosDateTime(double value, std::uint16_t& dosDate, std::uint16_t& dosTime) {
    // Only non-negative values can reach 1980; this also keeps NaN and
    // infinities away from the integer conversion.
    if (!(value >= 0.0 && value < 100000.0)) {
        return false;
    }
    // Rounded to the millisecond first, so 0.99999999 of a day is midnight of
    // the next day rather than 23:59:59.
    const auto total = std::llround(value * double(MillisecondsPerDay));
    const std::int64_t ms = total % MillisecondsPerDay;
    return encodeDos(civilFromDays(DateTimeEpochDays + total / MillisecondsPerDay), ms / 1000,
                     dosDate, dosTime);
}

} // namespace tarnwick::platform
