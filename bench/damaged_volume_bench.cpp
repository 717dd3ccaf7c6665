// SPDX-License-Identifier: GPL-3.0-or-later
// What damage costs a scan: the companion's time and peak memory on a clean
// volume, on the same volume whose $MFT size fields claim 2^28 records (the
// index takes memory for the records on the volume, about 70 bytes each plus
// names and streams, never for the claim), and on a chain of 24 folders
// whose short-name entries read as second names (each folder is entered
// once: the cost stays that of the clean chain), with the index and walking.

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image_damage.h"
#include "ntfs_fixture.h"

using namespace tarnwick;

namespace {

void measure(const char* what, const std::string& image) {
    for (const bool indexed : {true, false}) {
        ::setenv("TARNWICK_MFT_INDEX", indexed ? "1" : "0", 1);
        const auto run = bench::runChild({TARNWICK_CLI, "scan", image});
        std::printf("%-34s %-8s %6.2f s, peak RSS %7ld KiB (status %d)\n", what,
                    indexed ? "indexed" : "walking", run.seconds, run.peakKiB, run.status);
    }
    ::unsetenv("TARNWICK_MFT_INDEX");
}

} // namespace

int main() {
    const std::string files = bench::generatedVolume(20000);
    fixtures::TempVolume clean(files);
    measure("20,000 files", clean.path().string());

    fixtures::TempVolume claim(files);
    fixtures::patchAttribute(claim.path(), 0, 0x80, false, [](std::span<std::uint8_t> a) {
        const std::uint64_t bytes = std::uint64_t(1) << 38;
        std::memcpy(&a[0x30], &bytes, sizeof bytes); // data size
        std::memcpy(&a[0x38], &bytes, sizeof bytes); // initialized size
    });
    fixtures::mirrorMftRecords(claim.path());
    measure("the same, $MFT claims 2^28 records", claim.path().string());

    std::string chain = "size 16M\n", path;
    for (int i = 0; i < 24; ++i) {
        path += (path.empty() ? "" : "/") + std::string("Level folder ") + char('A' + i);
        chain += "dosname \"" + path + "\" LEVELF~1\n";
    }
    chain = "size 16M\nstream \"" + path + "/deep.txt:s\" \"1\"\n" + chain.substr(9);
    fixtures::TempVolume flipped(chain);
    measure("24 folders, short names", flipped.path().string());
    // Listed before any flip: fls itself walks each second name.
    std::vector<std::uint64_t> records;
    for (const auto& e : fixtures::tskListing(flipped.path())) {
        if (e.isDirectory && e.stream.empty() &&
            e.path.rfind("Level folder X") == std::string::npos) {
            records.push_back(e.inode);
        }
    }
    for (const std::uint64_t record : records) {
        fixtures::flipDosNameTypes(flipped.path(), record);
    }
    measure("the same, 23 short names flipped", flipped.path().string());
    return 0;
}
