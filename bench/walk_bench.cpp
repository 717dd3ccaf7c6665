// SPDX-License-Identifier: GPL-3.0-or-later
// Full directory walk plus stream inventory through the platform layer, next
// to `fls -r -p` of The Sleuth Kit on the same generated image, in one run.
// Usage: walk_bench [FILES | IMAGE]   (default: a generated volume of 100000 files)

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_support.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/volume_sources.h"

using namespace tarnwick;

namespace {

struct Totals {
    long entries = 0;
    long streams = 0;
};

void walk(const platform::Path& folder, Totals& totals) {
    auto& p = platform::currentPlatform();
    platform::FindData data;
    const auto h = p.findFirstFile(folder + u"*.*", data);
    if (h == platform::InvalidFindHandle) {
        return;
    }
    std::vector<platform::Path> subfolders;
    do {
        const std::u16string name = data.fileName();
        if (name == u"." || name == u"..") {
            continue;
        }
        ++totals.entries;
        TADSObjectArray streams;
        TFileADS(folder + name).EnumStreams(streams);
        totals.streams += long(streams.size());
        if (data.isDirectory() && !(data.dwFileAttributes & platform::attr::ReparsePoint)) {
            subfolders.push_back(folder + name + u"\\");
        }
    } while (p.findNextFile(h, data));
    p.findClose(h);
    for (const auto& sub : subfolders) {
        walk(sub, totals);
    }
}

} // namespace

int main(int argc, char** argv) {
    // An existing image may be given instead of a file count.
    const bool given = argc > 1 && std::filesystem::is_regular_file(argv[1]);
    const int files = argc > 1 && !given ? std::atoi(argv[1]) : 100000;
    std::unique_ptr<fixtures::TempVolume> volume;
    if (!given) {
        std::printf("generating a volume of %d files (1%% with a stream)...\n", files);
        volume = std::make_unique<fixtures::TempVolume>(bench::generatedVolume(files));
    }
    const std::string image = given ? std::string(argv[1]) : volume->path().string();

    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    Totals totals;
    for (int round = 0; round < 3; ++round) {
        platform::detachAll();
        const double cpuBefore = bench::cpuSeconds();
        ours.push_back(bench::seconds([&] {
            platform::attachSource(image);
            totals = {};
            walk(u"C:\\", totals);
        }));
        oursCpu.push_back(bench::cpuSeconds() - cpuBefore);
        const auto fls = bench::runChild({"fls", "-r", "-p", image});
        theirs.push_back(fls.seconds);
        theirsCpu.push_back(fls.cpuSeconds);
    }
    platform::detachAll();
    const double a = bench::median(ours), b = bench::median(theirs);
    std::printf("entries walked: %ld, streams listed: %ld\n", totals.entries, totals.streams);
    std::printf("walk + inventory through the layer: %.3f s (median of 3, attach included)\n", a);
    std::printf("fls -r -p:                          %.3f s (median of 3)\n", b);
    std::printf("ratio ours / fls: %.2f (target: at most 0.33)\n", a / b);
    // CPU time is steadier than wall time on a shared machine.
    const double c = bench::median(oursCpu), d = bench::median(theirsCpu);
    std::printf("CPU time: ours %.3f s, fls %.3f s, ratio %.2f\n", c, d, c / d);
    return 0;
}
