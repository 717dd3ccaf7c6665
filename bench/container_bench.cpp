// SPDX-License-Identifier: GPL-3.0-or-later
// A whole-volume scan through `tarnwick-cli scan` of one generated volume as
// a raw image, inside an E01 (ewfacquire, deflate) and inside a VHDX, a
// QCOW2 and a dynamic VHD (qemu-img), in one run. Targets: E01 at most 2x
// the raw scan, the others 1.5x.
// Usage: container_bench [FILES]   (default: 100000)

#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "disk_images.h"
#include "ntfs_fixture.h"

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    using tarnwick::fixtures::ImageFormat;
    std::printf("volume of %d files (1%% with a stream):\n", files);
    std::fflush(stdout);
    tarnwick::fixtures::TempVolume volume(bench::generatedVolume(files));
    tarnwick::fixtures::TempFolder folder;
    struct Subject {
        const char* name;
        std::string path;
        double target;
        double median = 0;
    };
    std::vector<Subject> subjects = {
        {"raw", volume.path().string(), 1.0},
        {"E01", tarnwick::fixtures::convertDisk(volume.path(), ImageFormat::E01, folder.path()),
         2.0},
        {"VHDX", tarnwick::fixtures::convertDisk(volume.path(), ImageFormat::Vhdx, folder.path()),
         1.5},
        {"QCOW2", tarnwick::fixtures::convertDisk(volume.path(), ImageFormat::Qcow2, folder.path()),
         1.5},
        // A dynamic VHD is read by our own block table and bitmaps.
        {"VHD", tarnwick::fixtures::convertDisk(volume.path(), ImageFormat::Vhd, folder.path()),
         1.5},
    };
    for (auto& s : subjects) {
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) {
            const auto scan = bench::runChild({TARNWICK_CLI, "scan", s.path});
            if (scan.status != 0) {
                std::printf("  %s: the scan failed (status %d)\n", s.name, scan.status);
                return 1;
            }
            times.push_back(scan.seconds);
        }
        s.median = bench::median(times);
        std::printf("  %-5s scan: %.3f s (median of 3)\n", s.name, s.median);
    }
    for (std::size_t i = 1; i < subjects.size(); ++i) {
        std::printf("  ratio %s / raw: %.2f (target: at most %.1f)\n", subjects[i].name,
                    subjects[i].median / subjects[0].median, subjects[i].target);
    }
    return 0;
}
