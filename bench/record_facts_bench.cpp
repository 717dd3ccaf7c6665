// SPDX-License-Identifier: GPL-3.0-or-later
// What the file record facts cost a scan: `tarnwick-cli scan --json` with
// them and with TARNWICK_RECORD_FACTS=0 (null facts) on the same generated
// image, with the $MFT index and walking. CPU time beside wall time: on a
// shared machine the wall time of one run swings more than the facts cost.
// Usage: record_facts_bench [FILES...]   (default: 10000 100000)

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
        for (const char* index : {"1", "0"}) {
            std::vector<double> with, without, withCpu, withoutCpu;
            for (int round = 0; round < 5; ++round) {
                const std::string mode = std::string("TARNWICK_MFT_INDEX=") + index;
                const auto a =
                    bench::runChild({"env", mode, TARNWICK_CLI, "scan", "-q", "--json", image});
                const auto b = bench::runChild({"env", mode, "TARNWICK_RECORD_FACTS=0",
                                                TARNWICK_CLI, "scan", "-q", "--json", image});
                if (a.status != 0 || b.status != 0) {
                    std::printf("  the scan failed (status %d, %d)\n", a.status, b.status);
                    return 1;
                }
                with.push_back(a.seconds);
                without.push_back(b.seconds);
                withCpu.push_back(a.cpuSeconds);
                withoutCpu.push_back(b.cpuSeconds);
            }
            const double w = bench::median(with), wo = bench::median(without);
            std::printf("  %s: scan --json %.3f s with the facts, %.3f s without (median of 5)\n",
                        *index == '1' ? "$MFT index" : "walk      ", w, wo);
            const double c = bench::median(withCpu), co = bench::median(withoutCpu);
            std::printf("  %s  CPU time %.3f s with, %.3f s without\n", "          ", c, co);
            std::printf("  ratio with / without: %.2f wall, %.2f CPU (target: at most 1.1)\n",
                        w / wo, c / co);
            std::fflush(stdout);
        }
    }
    return 0;
}
