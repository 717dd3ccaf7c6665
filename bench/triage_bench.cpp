// SPDX-License-Identifier: GPL-3.0-or-later
// What triage costs per stream: the kind and mark from the head alone (one
// small read and the type database), and MD5 with SHA-256 over a large stream
// in one read, against MD5 alone.

#include <cstdio>

#include "bench_support.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/content_kind.h"
#include "tarnwick/engine/stream_facts.h"
#include "tarnwick/platform/volume_sources.h"

using namespace tarnwick;

int main() {
    // The 320M volume has room for the 256M stream next to the two small ones.
    fixtures::TempVolume volume(R"(
size 320M
stream mark.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://dl.example.com/a.exe\r\n"
stream doc.doc:SummaryInformation "MZ\x90\x00\x03\x00\x00\x00" size=64K random seed=3
stream big.bin:payload size=256M random seed=5
)");
    platform::detachAll();
    platform::attachSource(volume.path().string());

    constexpr int rounds = 2000;
    // An empty hash choice is passed, so each call pays only for the head read and the
    // classification.
    for (const auto& [file, name] : {std::pair{u"C:\\mark.txt", u"Zone.Identifier"},
                                     std::pair{u"C:\\doc.doc", u"SummaryInformation"}}) {
        const double t = bench::seconds([&] {
            for (int i = 0; i < rounds; ++i) {
                (void)examineStream(file, name, {});
            }
        });
        std::printf("kind and mark of %-20s: %.1f us per stream\n",
                    name == std::u16string_view(u"Zone.Identifier") ? "a download mark"
                                                                    : "a 64 KiB program",
                    t / rounds * 1e6);
    }

    // A buffer of contentHeadBytes 'a' bytes, classified in memory, separates the cost of the type
    // check from the cost of the disk read.
    const std::vector<std::uint8_t> head(contentHeadBytes, 'a');
    const double classify = bench::seconds([&] {
        for (int i = 0; i < rounds; ++i) {
            (void)classifyContent(head);
        }
    });
    std::printf("classifying 8 KiB of text in memory: %.1f us\n", classify / rounds * 1e6);

    // Each hash choice is timed over a single call, not repeated, since one pass reads all 256
    // MiB.
    for (const auto& [label, hashes] : {std::pair{"MD5 alone", HashChoice{true, false}},
                                        std::pair{"MD5 and SHA-256", HashChoice{true, true}}}) {
        StreamFacts facts;
        const double t =
            bench::seconds([&] { facts = examineStream(u"C:\\big.bin", u"payload", hashes); });
        // The rate is 256 divided by the seconds taken. FAILED is appended when examineStream
        // reports an error, so a fast but failed read is not mistaken for throughput.
        std::printf("%-16s of a 256 MiB stream in one read: %.2f s (%.0f MiB/s)%s\n", label, t,
                    256 / t, facts.error.empty() ? "" : " FAILED");
    }
    platform::detachAll();
    return 0;
}
