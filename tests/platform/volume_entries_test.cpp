// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "attached_volume.h"
#include "ntfs/testing.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick {
namespace {

TEST(VolumeEntries, CountsTheEntriesAWalkVisits) {
    std::string description;
    for (int i = 0; i < 300; ++i)
        description += "file d" + std::to_string(i / 50) + "/f" + std::to_string(i) + "\n";
    // One file whose streams fill many extension records.
    for (int i = 0; i < 90; ++i)
        description += "stream many:stream" + std::to_string(i) + " \"x\"\n";
    const char* env = std::getenv("TARNWICK_MFT_INDEX");
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "with the index" : "walking");
        ntfs::testing::useMftIndex(indexed);
        fixtures::AttachedVolume vol(description);
        const std::uint64_t entries = platform::volumeEntriesInUse(vol.letter());
        if (indexed) {
            // 301 files, 6 folders and the root: what the walk examines.
            EXPECT_EQ(entries, 308u);
        } else {
            // The $MFT records in use, the extension records and the system
            // files' records among them: an estimate above the walk's count.
            EXPECT_GE(entries, 307u + 10u + 16u);
            EXPECT_LE(entries, 307u + 160u);
        }
    }
    ntfs::testing::useMftIndex(!(env && std::string(env) == "0"));

    fixtures::AttachedVolume empty("");
    EXPECT_LT(platform::volumeEntriesInUse(empty.letter()), 64u);
    EXPECT_EQ(platform::volumeEntriesInUse(u'Q'), 0u) << "no volume";

    const auto folder = platform::attachSource(std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(folder.ok);
    EXPECT_EQ(platform::volumeEntriesInUse(folder.letter), 0u) << "a host folder cannot tell";
}

} // namespace
} // namespace tarnwick
