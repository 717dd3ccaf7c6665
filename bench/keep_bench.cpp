// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting 1,000 streams with the command-line companion, plainly and with
// a copy of each kept first (written, flushed, read back and listed in the
// manifest before any delete), each run on a fresh copy of one image.

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "ntfs_fixture.h"

namespace {

constexpr int streamCount = 1000;

std::string description() {
    std::string d = "size 64M\n";
    for (int i = 0; i < streamCount; ++i) {
        d += "stream d" + std::to_string(i / 100) + "/f" + std::to_string(i) +
             ".txt:s size=512 random seed=" + std::to_string(i + 1) + "\n";
    }
    return d;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    tarnwick::fixtures::TempVolume vol(description());
    const fs::path image = vol.directory() / "run.img";
    std::vector<std::string> rm = {TARNWICK_CLI, "rm", image.string()};
    for (int i = 0; i < streamCount; ++i) {
        rm.push_back("C:\\d" + std::to_string(i / 100) + "\\f" + std::to_string(i) + ".txt:s");
    }
    std::vector<std::string> keep = rm;
    keep.insert(keep.begin() + 2, {"--keep-in", (vol.directory() / "kept").string()});
    int failed = 0;
    const auto time = [&](const std::vector<std::string>& command) {
        std::vector<double> runs;
        for (int i = 0; i < 3; ++i) {
            fs::copy_file(vol.path(), image, fs::copy_options::overwrite_existing);
            fs::remove_all(vol.directory() / "kept");
            const bench::ChildRun run = bench::runChild(command);
            failed += run.status != 0;
            runs.push_back(run.seconds);
        }
        return bench::median(runs);
    };
    const double plain = time(rm);
    const double kept = time(keep);
    std::printf("%d streams of 512 bytes deleted by tarnwick-cli rm (medians of 3)\n", streamCount);
    std::printf("  rm:           %8.3f s\n", plain);
    std::printf("  rm --keep-in: %8.3f s  %5.2fx rm (target: at most 2x)\n", kept, kept / plain);
    std::printf("  %d runs failed\n", failed);
    return failed == 0 ? 0 : 1;
}
