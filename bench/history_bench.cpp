// SPDX-License-Identifier: GPL-3.0-or-later
// The history verb over a 32 MiB change journal behind a 4 GiB hole, as a
// system's journal lies after it has let old records go: the whole listing,
// plain and JSON, and one file's records. The target is under a second each.

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "journal_fixture.h"
#include "ntfs_fixture.h"
#include "tarnwick/platform/volume_sources.h"

int main() {
    using namespace tarnwick;
    fixtures::TempVolume vol("size 96M\nfile a.txt \"x\"\n");
    const std::uint64_t hole = std::uint64_t(4) << 30;
    std::string journal;
    journal.reserve(std::size_t(33) << 20);
    for (std::uint64_t i = 0; journal.size() < (std::size_t(32) << 20); ++i) {
        const std::uint64_t reference = (std::uint64_t(1) << 48) | (64 + i % 5000);
        journal += fixtures::usnRecord(
            2, hole + journal.size(), reference, 5, 130000000000000000ull + i, 0x80000020u,
            u"file" + std::u16string(1, char16_t(u'a' + i % 26)) + u".dat");
    }
    fixtures::writeChangeJournal(vol.path(), hole, journal);
    const std::string image = vol.path().string();
    const std::vector<std::vector<std::string>> runs = {
        {"history", image}, {"history", "--json", image}, {"history", image, "C:\\a.txt"}};
    for (const auto& args : runs) {
        std::vector<std::string> command = {TARNWICK_CLI};
        std::string shown;
        for (const auto& a : args) {
            command.push_back(a);
            shown += (a == image ? std::string("IMAGE") : a) + " ";
        }
        const bench::ChildRun run = bench::runChild(command);
        std::printf("%-32s %.3f s wall, %.3f s CPU, exit %d\n", shown.c_str(), run.seconds,
                    run.cpuSeconds, run.status);
    }
    platform::detachAll();
    return 0;
}
