// SPDX-License-Identifier: GPL-3.0-or-later
// Reading every stream of one file costs the same per stream however many
// streams the file has: the time to read the first quarter, half and all of
// a file's 5,000 named streams (linear: doubling the count doubles the time),
// the companion's scans and digests of the file that read every stream, and
// the same streams spread one to a file for comparison.

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "ntfs/testing.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

using namespace tarnwick;

int main() {
    constexpr int count = 5000;
    std::string description = "size 64M\n";
    for (int i = 0; i < count; ++i) {
        description += "stream many.bin:stream" + std::to_string(i) + " \"content " +
                       std::to_string(i) + "\"\n";
    }
    fixtures::TempVolume volume(description);
    const std::string image = volume.path().string();

    for (const bool indexed : {true, false}) {
        ntfs::testing::useMftIndex(indexed);
        ::setenv("TARNWICK_MFT_INDEX", indexed ? "1" : "0", 1); // for the companion
        for (const int n : {count / 4, count / 2, count}) {
            platform::detachAll();
            platform::attachSource(image);
            std::vector<std::uint8_t> content;
            const TFileADS file(u"C:\\many.bin");
            const double t = bench::seconds([&] {
                for (int i = 0; i < n; ++i) {
                    file.ReadStream(platform::fromUtf8(":stream" + std::to_string(i)), content, 64);
                }
            });
            std::printf("read %5d of %d streams in-process: %.3f s (%.1f us per stream)\n", n,
                        count, t, t / n * 1e6);
        }
        platform::detachAll();
        for (const auto& verb : std::vector<std::vector<std::string>>{
                 {"scan", "--json", image},
                 {"scan", "--hash=sha256", image},
             }) {
            std::vector<std::string> args{TARNWICK_CLI};
            args.insert(args.end(), verb.begin(), verb.end());
            const auto run = bench::runChild(args);
            std::printf("%s tarnwick-cli %s %s: %.2f s (status %d)\n",
                        indexed ? "indexed" : "walking", verb[0].c_str(), verb[1].c_str(),
                        run.seconds, run.status);
        }
        std::vector<std::string> md5{TARNWICK_CLI, "md5", image};
        for (int i = 0; i < count; ++i) {
            md5.push_back("C:\\many.bin:stream" + std::to_string(i));
        }
        const auto run = bench::runChild(md5);
        std::printf("%s tarnwick-cli md5 of all %d streams: %.2f s (status %d)\n",
                    indexed ? "indexed" : "walking", count, run.seconds, run.status);
    }
    ::unsetenv("TARNWICK_MFT_INDEX");

    // The same streams one to a file: what is left of a scan's time above is
    // what each stream costs wherever it is (its content kind, asked of the
    // type database), not how many streams its file has.
    std::string spread = "size 64M\n";
    for (int i = 0; i < count; ++i) {
        spread += "stream f" + std::to_string(i) + ".bin:stream" + std::to_string(i) +
                  " \"content " + std::to_string(i) + "\"\n";
    }
    fixtures::TempVolume spreadVolume(spread);
    const auto run =
        bench::runChild({TARNWICK_CLI, "scan", "--json", spreadVolume.path().string()});
    std::printf("indexed tarnwick-cli scan --json of %d files with one stream each: %.2f s "
                "(status %d)\n",
                count, run.seconds, run.status);
    return 0;
}
