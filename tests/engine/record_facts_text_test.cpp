// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "tarnwick/engine/record_facts_text.h"

namespace tarnwick {
namespace {

// isoFileTime turns 100-nanosecond ticks since 1601-01-01 UTC into text with seven fractional
// digits. The table includes a leap day, and the largest 64-bit value, which needs a five-digit
// year.
TEST(RecordFactsText, IsoTimesKeepEvery100Nanoseconds) {
    const struct {
        std::uint64_t ticks;
        const char* text;
    } cases[] = {
        {0, "1601-01-01T00:00:00.0000000Z"},
        {116444736000000000ull, "1970-01-01T00:00:00.0000000Z"},
        {130930956671234567ull, "2015-11-27T11:01:07.1234567Z"},
        {125963423990000001ull, "2000-02-29T23:59:59.0000001Z"},
        {2650467743999999999ull, "9999-12-31T23:59:59.9999999Z"},
        {~0ull, "60056-05-28T05:36:10.9551615Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isoFileTime(c.ticks), c.text) << c.ticks;
    }
}

// A default-built FileRecordFacts stands for facts that could not be read.
TEST(RecordFactsText, UnknownFactsAreNullNeverMadeUp) {
    const platform::FileRecordFacts unknown;
    const std::string members = fileFactsJsonMembers(unknown);
    // The first place the si_created key appears must be the place where it is followed by null.
    EXPECT_EQ(members.find("\"si_created\":null"), members.find("\"si_created\""));
    EXPECT_NE(members.find("\"si_before_fn\":null"), std::string::npos);
    EXPECT_EQ(streamFactsJsonMembers(nullptr).find("true"), std::string::npos);
    const auto values = recordFactsCsvValues(unknown, nullptr);
    // There must be one empty value per CSV column, never a shorter row.
    EXPECT_EQ(values.size(), recordFactsCsvColumns().size());
    for (const auto& v : values) {
        EXPECT_EQ(v, "");
    }
    EXPECT_EQ(bodyfileLine("C:/a:s", unknown, platform::StreamRecordFacts{}), "");
}

} // namespace
} // namespace tarnwick
