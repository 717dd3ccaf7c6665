// SPDX-License-Identifier: GPL-3.0-or-later
// The hunt's costs over the generated volume (1% of files with a stream):
// `scan` plain, with a 20-rule YARA set and with --grep (target: at most
// 1.5x the plain scan), and the catalogue's lookups against the scan's own
// time (target: under 2%).
// Usage: hunt_bench [FILES]   (default: 100000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench_support.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/known_streams.h"

namespace {

// Twenty rules of the usual shapes: strings, a header check, a regex.
std::string twentyRules() {
    std::string text;
    for (int i = 0; i < 17; ++i) {
        text += "rule text_" + std::to_string(i) + " { strings: $a = \"marker-" +
                std::to_string(i) + "\" nocase $b = { 4D 5A 90 0" + std::to_string(i % 10) +
                " } condition: any of them }\n";
    }
    text += "rule pe { condition: uint16(0) == 0x5A4D and uint32(uint32(0x3C)) == 0x4550 }\n";
    text += "rule cradle { strings: $a = \"DownloadString\" nocase $b = \"IEX\" condition: all "
            "of them }\n";
    text += "rule url { strings: $a = /https?:\\/\\/[a-z0-9.]+\\/[a-z]+\\.exe/ condition: $a }\n";
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::printf("volume of %d files (1%% with a stream):\n", files);
    std::fflush(stdout);
    tarnwick::fixtures::TempVolume volume(bench::generatedVolume(files));
    const std::string image = volume.path().string();
    const std::string rules = (volume.directory() / "twenty.yar").string();
    std::ofstream(rules) << twentyRules();

    // Rounds interleave the four runs, so that a busy moment of the machine
    // weighs on each alike.
    const std::vector<std::vector<std::string>> runs = {
        {TARNWICK_CLI, "scan", "-q", image},
        {TARNWICK_CLI, "scan", "-q", "--yara", rules, image},
        {TARNWICK_CLI, "scan", "-q", "--grep", "(?i)downloadstring", image},
        {TARNWICK_CLI, "scan", "-q", "--ignore-benign", image},
    };
    std::vector<std::vector<double>> times(runs.size());
    for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto run = bench::runChild(runs[i]);
            if (run.status != 0) {
                std::printf("  run %zu failed (status %d)\n", i, run.status);
                return 1;
            }
            times[i].push_back(run.seconds);
        }
    }
    const double plain = bench::median(times[0]), yara = bench::median(times[1]),
                 grep = bench::median(times[2]), benign = bench::median(times[3]);
    std::printf("  scan:                   %.3f s (median of 5)\n", plain);
    std::printf("  scan --yara (20 rules): %.3f s, ratio %.2f (target: at most 1.5)\n", yara,
                yara / plain);
    std::printf("  scan --grep:            %.3f s, ratio %.2f\n", grep, grep / plain);
    std::printf("  scan --ignore-benign:   %.3f s, ratio %.2f\n", benign, benign / plain);

    // The catalogue as the scan uses it: one lookup per stream found.
    tarnwick::KnownStreams catalogue;
    std::vector<tarnwick::CatalogueProblem> problems;
    catalogue.addFile(TARNWICK_SOURCE_DIR "/resources/known-streams", problems);
    const std::u16string names[] = {u"Zone.Identifier", u"payload", u"com.apple.metadata:x",
                                    u"{01234567-89ab-cdef-0123-456789abcdef}.MetaData"};
    const int streams = files / 100;
    const auto start = std::chrono::steady_clock::now();
    std::size_t hits = 0;
    for (int i = 0; i < streams; ++i) {
        hits += catalogue.find(names[i % 4]) != nullptr;
    }
    const double lookups =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  catalogue: %d lookups (%zu known) in %.6f s, %.4f%% of the scan "
                "(target: under 2%%)\n",
                streams, hits, lookups, 100 * lookups / plain);
    return 0;
}
