// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "skipped_status.h"
#include "tarnwick/platform/skipped_entries.h"

namespace tarnwick {
namespace {

// Cases report 0, 1 and 2 skipped entries, giving an empty, singular and plural suffix. Taking the
// suffix clears the count, so a second take is empty and each case starts from zero.
TEST(SkippedStatus, CountsTheEntriesLeftOutInTheRightNumberAndForgetsThem) {
    // Clears any entries left by earlier tests in the same process, so the first case really sees
    // zero.
    forgetSkippedEntries();
    const struct {
        int reported;
        const char* suffix;
    } cases[] = {{0, ""}, {1, ", 1 entry left out"}, {2, ", 2 entries left out"}};
    for (const auto& c : cases) {
        for (int i = 0; i < c.reported; ++i)
            platform::reportSkippedEntry(u"C:\\loop" + std::u16string(1, char16_t(u'0' + i)),
                                         "the folder loops back up the tree");
        EXPECT_EQ(takeSkippedEntriesSuffix(), QString::fromLatin1(c.suffix)) << c.reported;
        EXPECT_TRUE(takeSkippedEntriesSuffix().isEmpty()) << "taken once";
    }
}

} // namespace
} // namespace tarnwick
