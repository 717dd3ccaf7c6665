// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: its input is a whole NTFS image, treated as the program
// treats evidence. The image is attached read-only, walked by the stream
// scanner exactly as `tarnwick-cli scan` walks a source, every stream found
// is read (up to a cap), and the image is detached again. Each input is
// scanned twice: with listings from the $MFT index (records parsed by our
// own reader) and from libntfs-3g's folder walk alone. The two readings must
// agree: the same rows, the same entries named as left out, the same
// results of reading each stream; any difference stops the fuzzer.
//
// The input goes to a file on tmpfs rather than to a memory device so that
// the path under test is the real one, caching device included.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <fcntl.h>
#include <unistd.h>

#include "ntfs/testing.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/record_facts_text.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/record_facts.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace {

constexpr std::size_t maxStreamsRead = 64;
constexpr std::uint64_t maxBytesPerStream = 256 * 1024;

int imageFd = -1;
std::string imagePath;

void removeImage() {
    if (!imagePath.empty()) {
        ::unlink(imagePath.c_str());
    }
}

bool writeImage(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(imageFd, 0) != 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(imageFd, data + done, size - done, off_t(done));
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The finder reports to this thread's event loop.
    static QCoreApplication app(*argc, *argv);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
    std::string name = dir + "/tarnwick-fuzz-XXXXXX";
    imageFd = ::mkstemp(name.data());
    if (imageFd < 0) {
        std::abort();
    }
    imagePath = name;
    std::atexit(removeImage);
    return 0;
}

namespace {

// What one reading showed, in order: whether the image attached, each row
// (file, stream, size), each entry left out with its reason, and how
// reading each stream ended.
std::vector<std::u16string> scanAndRead(const std::string& image) {
    using namespace tarnwick;
    std::vector<std::u16string> seen;
    platform::takeSkippedEntries();
    const auto attached = platform::attachSource(image);
    seen.push_back(attached.ok ? u"attached" : u"refused");
    if (attached.ok) {
        std::vector<std::pair<std::u16string, std::u16string>> found;
        {
            TStreamScanner scanner;
            scanner.ScanDrives = std::u16string(1, attached.letter);
            scanner.OnStreamFound = [&](const std::u16string& file, const TADSObject& stream) {
                seen.push_back(u"row " + file + u":" + stream.Name + u" " +
                               platform::fromUtf8(std::to_string(stream.Size)));
                if (found.size() < maxStreamsRead) {
                    found.emplace_back(file, stream.Name);
                }
            };
            scanner.Execute();
        }
        for (const auto& [file, name] : found) {
            // The file looked up by its path, as `streams` does it.
            TADSObjectArray streams;
            const bool listed = TFileADS(file).EnumStreams(streams);
            seen.push_back(file + (listed ? u" lists " : u" not opened ") +
                           platform::fromUtf8(std::to_string(streams.size())));
            // The record's facts, decoded from the same damaged record.
            platform::FileRecordFacts facts;
            const platform::DWORD factsError =
                platform::fileRecordFactsOf(file.size() == 2 ? file + u"\\" : file, facts);
            seen.push_back(u"facts " + platform::fromUtf8(std::to_string(factsError)) +
                           platform::fromUtf8(streamFactsJsonMembers(streamFactsOf(facts, name)) +
                                              fileFactsJsonMembers(facts)));
            std::uint64_t bytes = 0;
            std::u16string result;
            try {
                const bool opened = TFileADS(file).ReadStreamChunks(
                    u":" + name,
                    [&](std::span<const std::uint8_t> chunk) {
                        bytes += chunk.size();
                        return true;
                    },
                    maxBytesPerStream);
                result =
                    opened ? u"read " + platform::fromUtf8(std::to_string(bytes)) : u"not opened";
            } catch (const StreamReadError& e) {
                // A read error is a result, not a fault.
                result = u"read error " + platform::fromUtf8(e.what());
            }
            seen.push_back(file + u":" + name + u" " + result);
        }
    }
    for (const auto& s : platform::takeSkippedEntries()) {
        seen.push_back(u"left out " + s.path + u": " + platform::fromUtf8(s.reason));
    }
    platform::detachAll();
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!writeImage(data, size)) {
        std::abort();
    }
    tarnwick::ntfs::testing::useMftIndex(true);
    const auto indexed = scanAndRead(imagePath);
    tarnwick::ntfs::testing::useMftIndex(false);
    const auto walked = scanAndRead(imagePath);
    if (indexed != walked) {
        // Both readings, so that the difference shows in the fuzzer's log.
        for (const auto* reading : {&indexed, &walked}) {
            std::fprintf(stderr, "%s:\n", reading == &indexed ? "with the index" : "walking");
            for (const auto& line : *reading) {
                std::fprintf(stderr, "  %s\n", tarnwick::platform::toUtf8(line).c_str());
            }
        }
        std::abort();
    }
    return 0;
}
