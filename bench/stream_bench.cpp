// SPDX-License-Identifier: GPL-3.0-or-later
// Listing never reads stream data: the inventory of a file with a 5 GiB
// sparse stream takes the same time as one with a 1 KiB stream. And `cat` of
// a 1 GiB stream runs in bounded memory (its peak RSS is printed).

#include <cstdio>

#include "bench_support.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

using namespace tarnwick;

int main() {
    fixtures::TempVolume volume(R"(
size 64M
stream small.bin:data size=1K random
stream large.vhd:data size=5G sparse "head"
stream gig.bin:data size=1G sparse "head"
)");
    platform::detachAll();
    platform::attachSource(volume.path().string());
    constexpr int rounds = 20000;
    for (const char16_t* file : {u"C:\\small.bin", u"C:\\large.vhd"}) {
        TADSObjectArray streams;
        const double t = bench::seconds([&] {
            for (int i = 0; i < rounds; ++i) {
                streams.clear();
                TFileADS(file).EnumStreams(streams);
            }
        });
        std::printf("inventory of %-14s (stream of %11lld bytes): %.2f us per call\n",
                    platform::toUtf8(file).c_str(), static_cast<long long>(streams.at(0).Size),
                    t / rounds * 1e6);
    }
    platform::detachAll();

    const auto cat =
        bench::runChild({TARNWICK_CLI, "cat", volume.path().string(), "C:\\gig.bin:data"});
    std::printf("tarnwick-cli cat of a 1 GiB stream: %.2f s, peak RSS %ld KiB (status %d)\n",
                cat.seconds, cat.peakKiB, cat.status);
    return 0;
}
