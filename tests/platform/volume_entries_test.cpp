#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "attached_volume.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick {
namespace {

TEST(VolumeEntries, CountsTheMftRecordsInUse) {
    std::string description;
    for (int i = 0; i < 300; ++i)
        description += "file d" + std::to_string(i / 50) + "/f" + std::to_string(i) + "\n";
    fixtures::AttachedVolume vol(description);
    const std::uint64_t entries = platform::volumeEntriesInUse(vol.letter());
    // 300 files and 6 folders, plus the system files' records.
    EXPECT_GE(entries, 306u + 16u);
    EXPECT_LE(entries, 306u + 64u);

    fixtures::AttachedVolume empty("");
    EXPECT_LT(platform::volumeEntriesInUse(empty.letter()), 64u);
    EXPECT_EQ(platform::volumeEntriesInUse(u'Q'), 0u) << "no volume";

    const auto folder = platform::attachSource(std::filesystem::temp_directory_path().string());
    ASSERT_TRUE(folder.ok);
    EXPECT_EQ(platform::volumeEntriesInUse(folder.letter), 0u) << "a host folder cannot tell";
}

} // namespace
} // namespace tarnwick
