// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The volume a whole-volume benchmark measures, from its command line:
//   (nothing) or FILES   a generated volume of FILES files (default 100000)
//   IMAGE                an existing image
//   --large              the million-file volume large-volume.sh keeps

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "ntfs_fixture.h"

namespace bench {

inline std::string largeVolume() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string dir =
        (cache && *cache ? std::string(cache) : std::string(home ? home : "/tmp") + "/.cache") +
        "/tarnwick-bench";
    return dir + "/files-1000000.img";
}

struct BenchImage {
    std::string path;
    std::unique_ptr<tarnwick::fixtures::TempVolume> generated; // removed at exit
};

// Exits with a message when --large is asked for and not yet made.
inline BenchImage chooseImage(int argc, char** argv) {
    BenchImage image;
    if (argc > 1 && std::strcmp(argv[1], "--large") == 0) {
        image.path = largeVolume();
        if (!std::filesystem::exists(image.path)) {
            std::printf("%s is missing: run bench/large-volume.sh first\n", image.path.c_str());
            std::exit(1);
        }
    } else if (argc > 1 && std::filesystem::is_regular_file(argv[1])) {
        image.path = argv[1];
    } else {
        const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
        std::printf("generating a volume of %d files (1%% with a stream)...\n", files);
        std::fflush(stdout);
        image.generated = std::make_unique<tarnwick::fixtures::TempVolume>(generatedVolume(files));
        image.path = image.generated->path().string();
    }
    return image;
}

} // namespace bench
