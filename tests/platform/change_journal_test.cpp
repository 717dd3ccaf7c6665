// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "disk_images.h"
#include "tarnwick/platform/change_journal.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// The environment variable wins when it is set and non-empty, then the build-time folder.
// Otherwise the result is an empty path, which makes the test skip.
fs::path sampleFolder() {
    if (const char* env = std::getenv("TARNWICK_TEST_DATA"); env && *env) {
        return env;
    }
#ifdef TARNWICK_TEST_DATA_DIR
    return TARNWICK_TEST_DATA_DIR;
#else
    return {};
#endif
}

// The journal a Windows installation kept: every record read, in USN order,
// none damaged; each shadow copy holds an earlier part of it.
TEST(ChangeJournal, ReadsTheJournalWindowsWrote) {
    const fs::path archive = sampleFolder() / "windows-vss-volume.tgz";
    // A missing sample skips the test rather than failing it.
    if (sampleFolder().empty() || !fs::exists(archive)) {
        GTEST_SKIP() << "windows-vss-volume.tgz not found: set TARNWICK_TEST_DATA";
    }
    fixtures::TempFolder dir;
    fixtures::runTool({"tar", "-xzf", archive.string(), "-C", dir.path().string()});
    const auto attached = attachSource((dir / "ntfs.raw").string());
    ASSERT_TRUE(attached.ok) << attached.error;
    std::vector<std::size_t> counts;
    for (const char16_t letter : {u'C', u'D', u'E'}) {
        std::vector<JournalRecord> records;
        std::vector<JournalDamage> damage;
        // Success is a return of 0. The callback's comma expression stores the record and then
        // returns true, which keeps the reading going.
        ASSERT_EQ(
            readChangeJournal(
                letter, [&](const JournalRecord& r) { return records.push_back(r), true; }, damage),
            0u);
        // gtest builds the streamed message only on failure, so front() is reached only when
        // damage is not empty.
        EXPECT_TRUE(damage.empty()) << damage.front().why;
        ASSERT_FALSE(records.empty());
        for (std::size_t i = 1; i < records.size(); ++i) {
            EXPECT_GT(records[i].usn, records[i - 1].usn);
        }
        // Made on 2020-07-25.
        EXPECT_EQ(records.front().time / 864000000000ull, 153242u);
        counts.push_back(records.size());
    }
    EXPECT_EQ(counts[0], 188u);
    // C holds the most records: exactly 188. E holds fewer than C, and D no more than E.
    EXPECT_LE(counts[1], counts[2]);
    EXPECT_LT(counts[2], counts[0]);
    detachAll();
}

} // namespace
} // namespace tarnwick::platform
