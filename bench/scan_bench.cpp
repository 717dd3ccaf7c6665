// SPDX-License-Identifier: GPL-3.0-or-later
// A whole-volume scan through `tarnwick-cli scan` next to `fls -r -p` of The
// Sleuth Kit on the same generated image, in one run, with the scan's peak
// memory at two volume sizes (it should stay flat as the volume grows).
// Usage: scan_bench [FILES...]   (default: 10000 100000)

#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "ntfs_fixture.h"

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {10000, 100000};
    }
    for (const int files : sizes) {
        std::printf("volume of %d files (1%% with a stream):\n", files);
        std::fflush(stdout);
        tarnwick::fixtures::TempVolume volume(bench::generatedVolume(files));
        const std::string image = volume.path().string();
        std::vector<double> ours, theirs;
        long peak = 0;
        for (int round = 0; round < 3; ++round) {
            const auto scan = bench::runChild({TARNWICK_CLI, "scan", image});
            if (scan.status != 0) {
                std::printf("  the scan failed (status %d)\n", scan.status);
                return 1;
            }
            ours.push_back(scan.seconds);
            peak = std::max(peak, scan.peakKiB);
            theirs.push_back(bench::runChild({"fls", "-r", "-p", image}).seconds);
        }
        const double a = bench::median(ours), b = bench::median(theirs);
        std::printf("  tarnwick-cli scan: %.3f s, peak RSS %ld KiB (median of 3)\n", a, peak);
        std::printf("  fls -r -p:         %.3f s (median of 3)\n", b);
        std::printf("  ratio scan / fls:  %.2f (target: at most 0.5)\n", a / b);
    }
    return 0;
}
