// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting many confirmed streams on one image: each delete running a write
// session of its own (claim, identity checks, read-write mount, flush,
// proof), against one session for the whole batch. Every delete is re-read
// and checked in both runs, and again from the disk after the flush.

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/volume_sources.h"

namespace {

constexpr int streamCount = 1000;

std::string description() {
    std::string d = "size 64M\n";
    for (int i = 0; i < streamCount; ++i) {
        d += "stream d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt:s \"x\"\n";
    }
    return d;
}

std::u16string fileOf(int i) {
    const std::string path = "C:\\d" + std::to_string(i / 100) + "\\f" + std::to_string(i) + ".txt";
    return std::u16string(path.begin(), path.end());
}

double run(bool batched, int& failed) {
    tarnwick::fixtures::TempVolume vol(description());
    tarnwick::platform::detachAll();
    if (!tarnwick::platform::attachSource(vol.path().string()).ok) {
        std::fprintf(stderr, "cannot attach the benchmark image\n");
        return 0;
    }
    failed = 0;
    const double took = bench::seconds([&] {
        std::unique_ptr<tarnwick::platform::WriteBatch> batch;
        if (batched) {
            batch = std::make_unique<tarnwick::platform::WriteBatch>(u'C');
        }
        for (int i = 0; i < streamCount; ++i) {
            if (!tarnwick::TFileADS(fileOf(i)).DeleteStream(u"s")) {
                ++failed;
            }
        }
        // A batch's deletes are done once it has written them back and
        // proven them from the disk: that is part of the cost.
        if (batch && batch->finish() != 0) {
            failed = streamCount;
        }
    });
    tarnwick::platform::detachAll();
    return took;
}

} // namespace

int main() {
    int failedAlone = 0, failedBatched = 0;
    const double alone = run(false, failedAlone);
    const double batched = run(true, failedBatched);
    std::printf("%d streams deleted and checked on one image\n", streamCount);
    std::printf("  one opening per delete: %8.3f s  %6.2f ms per stream  (%d failed)\n", alone,
                alone * 1000 / streamCount, failedAlone);
    std::printf("  one opening per batch:  %8.3f s  %6.2f ms per stream  (%d failed)\n", batched,
                batched * 1000 / streamCount, failedBatched);
    return failedAlone + failedBatched == 0 ? 0 : 1;
}
