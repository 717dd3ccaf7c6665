// SPDX-License-Identifier: GPL-3.0-or-later
// DOS date/time pairs, date-time values, and UTC <-> local file times through
// the TZ database, before 1970 and after 2038 too.

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "tarnwick/platform/time_conversions.h"

namespace tarnwick::platform {
namespace {

// FileTime values count ticks of 100 ns, so one second is 10^7 ticks.
constexpr std::uint64_t TicksPerSecond = 10'000'000;

// Packs a DOS date: years since 1980 in bits 9–15, the month in bits 5–8 and the day in bits 0–4.
// For example, dosDate(2000, 1, 1) = (20<<9)|(1<<5)|1 = 10273.
std::uint16_t dosDate(int y, int m, int d) {
    return std::uint16_t(((y - 1980) << 9) | (m << 5) | d);
}
// Hours go in bits 11–15 and minutes in bits 5–10, and seconds are stored halved. An odd second
// therefore drops one: dosTime(13, 7, 9) equals dosTime(13, 7, 8).
std::uint16_t dosTime(int h, int mi, int s) {
    return std::uint16_t((h << 11) | (mi << 5) | (s / 2));
}

// Ticks since 1601 of a UTC date and time (proleptic Gregorian).
std::uint64_t ticks(long y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    // Counts the days in years 1 to year−1 under the Gregorian leap rule. Subtracting
    // daysBefore(1601) moves the count to the FileTime epoch; for example, daysBefore(1602) −
    // daysBefore(1601) = 365.
    const auto daysBefore = [](long year) {
        --year;
        return 365 * year + year / 4 - year / 100 + year / 400;
    };
    // Days before each month in a common year. The (leap && m > 2) term adds the leap day from
    // March on.
    static const int start[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const long days = daysBefore(y) - daysBefore(1601) + start[m - 1] + (leap && m > 2) + d - 1;
    // Worked example: ticks(1601, 1, 2) is one day, so 86400 × 10^7 = 864,000,000,000 ticks.
    return ((std::uint64_t(days) * 24 + h) * 3600 + mi * 60 + s) * TicksPerSecond;
}

TEST(DosTime, FileTimeRoundTripsAndLimits) {
    // The cases cover both ends of the DOS range, a value 9,999,999 ticks past an odd second that
    // must truncate to the even second below, one second before the range, the first instant after
    // it, and a value with the top bit set.
    const struct {
        std::uint64_t time;
        bool ok;
        std::uint16_t date, clock;
    } cases[] = {
        {ticks(1980, 1, 1), true, dosDate(1980, 1, 1), 0},
        {ticks(2107, 12, 31, 23, 59, 58), true, dosDate(2107, 12, 31), dosTime(23, 59, 58)},
        {ticks(2024, 2, 29, 13, 7, 9) + 9'999'999, true, dosDate(2024, 2, 29), dosTime(13, 7, 8)},
        {ticks(1979, 12, 31, 23, 59, 59), false, 0, 0},
        {ticks(2108, 1, 1), false, 0, 0},
        {0x8000000000000000ull, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        std::uint16_t date = 0;
        std::uint16_t clock = 0;
        ASSERT_EQ(fileTimeToDosDateTime(FileTime::fromValue(c.time), date, clock), c.ok);
        if (c.ok) {
            EXPECT_EQ(date, c.date);
            EXPECT_EQ(clock, c.clock);
            FileTime back;
            ASSERT_TRUE(dosDateTimeToFileTime(date, clock, back));
            // The round trip loses everything below two seconds, so the expected value is the
            // input rounded down to a multiple of 20,000,000 ticks.
            EXPECT_EQ(back.value(), c.time / (2 * TicksPerSecond) * (2 * TicksPerSecond));
        }
    }
}

TEST(DosTime, FieldsThatAreNoDateOrTimeFail) {
    const struct {
        std::uint16_t date, clock;
    } cases[] = {
        {std::uint16_t((0 << 9) | (0 << 5) | 1), 0},  // month 0
        {std::uint16_t((0 << 9) | (13 << 5) | 1), 0}, // month 13
        {dosDate(2023, 2, 29), 0},                    // no leap day
        {std::uint16_t((0 << 9) | (1 << 5) | 0), 0},  // day 0
        {dosDate(2000, 1, 1), std::uint16_t(24 << 11)},
        {dosDate(2000, 1, 1), std::uint16_t(60 << 5)},
        {dosDate(2000, 1, 1), std::uint16_t(30)}, // 60 seconds
    };
    for (const auto& c : cases) {
        FileTime t;
        double v = 0;
        // Every impossible field pair must be refused by both converters, the one to FileTime and
        // the one to a date-time value.
        EXPECT_FALSE(dosDateTimeToFileTime(c.date, c.clock, t)) << c.date << " " << c.clock;
        EXPECT_FALSE(dosDateTimeToDateTime(c.date, c.clock, v)) << c.date << " " << c.clock;
    }
}

TEST(DosTime, DateTimeValues) {
    // A date-time value counts days and keeps the time of day as the fraction. The cases set
    // 29221.0 as the DOS epoch and .5 as noon, so adding 3/86400 (three seconds) lands on the
    // two-second DOS step. 29220.5 lies before the DOS range and must fail.
    const struct {
        double value;
        bool ok;
        std::uint16_t date, clock;
    } cases[] = {
        {29221.0, true, dosDate(1980, 1, 1), 0},
        {73050.0, true, dosDate(2099, 12, 31), 0},
        {29221.5, true, dosDate(1980, 1, 1), dosTime(12, 0, 0)},
        {29221.0 + 3.0 / 86400, true, dosDate(1980, 1, 1), dosTime(0, 0, 2)},
        {29221.0 - 1e-9, true, dosDate(1980, 1, 1), 0}, // rounds to the millisecond
        {29220.5, false, 0, 0},
        {0.0, false, 0, 0},
        {-1.0, false, 0, 0},
        {1e300, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint16_t date = 0;
        std::uint16_t clock = 0;
        ASSERT_EQ(dateTimeToDosDateTime(c.value, date, clock), c.ok);
        if (c.ok) {
            EXPECT_EQ(date, c.date);
            EXPECT_EQ(clock, c.clock);
        }
    }
    double v = 0;
    ASSERT_TRUE(dosDateTimeToDateTime(dosDate(2011, 5, 10), dosTime(18, 0, 0), v));
    // The .75 is three quarters of a day, which is 18:00.
    EXPECT_DOUBLE_EQ(v, 40673.75);
}

// Saves TZ before each test and restores or unsets it afterwards. It then calls tzset so the zone
// a test chose does not leak into later tests.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // tzset makes the C library read the new TZ at once; without it, conversions could keep the
    // previous zone.
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LocalTime, OffsetInForceAtTheInstantBothWays) {
    const std::int64_t hour = 3600;
    const struct {
        const char* zone;
        std::uint64_t utc;
        std::int64_t offset; // seconds east of UTC
    } cases[] = {
        {"UTC", ticks(2011, 6, 15, 12), 0},
        {"Europe/Berlin", ticks(2011, 1, 15, 12), hour},
        {"Europe/Berlin", ticks(2011, 7, 15, 12), 2 * hour},
        {"Europe/Berlin", ticks(1950, 1, 15, 12), hour},      // before 1970
        {"Europe/Berlin", ticks(2050, 7, 15, 12), 2 * hour},  // after 2038
        {"America/New_York", ticks(2099, 12, 31), -5 * hour}, // the default upper limit
        {"America/New_York", ticks(1979, 7, 1), -4 * hour},
        {"Asia/Kolkata", ticks(2000, 1, 1), 5 * hour + 1800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utc));
        zone(c.zone);
        FileTime local;
        ASSERT_TRUE(fileTimeToLocalFileTime(FileTime::fromValue(c.utc), local));
        // The difference is taken in unsigned ticks and then cast to signed, so a zone west of UTC
        // comes out negative. For New York at −5 h, that is −180,000,000,000 ticks.
        EXPECT_EQ(std::int64_t(local.value() - c.utc), c.offset * std::int64_t(TicksPerSecond));
        FileTime utc;
        // Converting back must reach the same UTC value, so both directions must pick the offset
        // in force at that instant.
        ASSERT_TRUE(localFileTimeToFileTime(local, utc));
        EXPECT_EQ(utc.value(), c.utc);
    }
}

TEST_F(LocalTime, AroundAChangeOfOffsetAndOutOfRange) {
    zone("Europe/Berlin");
    // 2011-10-30: 03:00 CEST became 02:00 CET at 01:00 UTC. Local 01:30 and
    // 03:30 are unambiguous.
    FileTime utc;
    // Local 01:30 falls before the change, while the offset is still +2 h, which gives 23:30 UTC
    // the day before. Local 03:30 falls after it, at +1 h.
    ASSERT_TRUE(localFileTimeToFileTime(FileTime::fromValue(ticks(2011, 10, 30, 1, 30)), utc));
    EXPECT_EQ(utc.value(), ticks(2011, 10, 29, 23, 30));
    ASSERT_TRUE(localFileTimeToFileTime(FileTime::fromValue(ticks(2011, 10, 30, 3, 30)), utc));
    EXPECT_EQ(utc.value(), ticks(2011, 10, 30, 2, 30));

    FileTime out;
    // A value with the top bit set is refused here just as in the DOS conversion.
    EXPECT_FALSE(fileTimeToLocalFileTime(FileTime::fromValue(0x8000000000000000ull), out));
    EXPECT_FALSE(localFileTimeToFileTime(FileTime::fromValue(0), out)); // would be before 1601
}

} // namespace
} // namespace tarnwick::platform
