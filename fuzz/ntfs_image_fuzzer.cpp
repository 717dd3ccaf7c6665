// libFuzzer target: its input is a whole NTFS image, treated as the program
// treats evidence. The image is attached read-only, walked by the stream
// scanner exactly as `tarnwick-cli scan` walks a source, every stream found
// is read (up to a cap), and the image is detached again. Each input is
// scanned twice: with listings from the $MFT index (records parsed by our
// own reader) and from libntfs-3g's folder walk alone.
//
// The input goes to a file on tmpfs rather than to a memory device so that
// the path under test is the real one, caching device included.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <fcntl.h>
#include <unistd.h>

#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform::linux_layer_testing {
void useMftIndex(bool on);
}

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

void scanAndRead(const std::string& image) {
    using namespace tarnwick;
    const auto attached = platform::attachSource(image);
    if (attached.ok) {
        std::vector<std::pair<std::u16string, std::u16string>> found;
        {
            TStreamScanner scanner;
            scanner.ScanDrives = std::u16string(1, attached.letter);
            scanner.OnStreamFound = [&](const std::u16string& file, const TADSObject& stream) {
                if (found.size() < maxStreamsRead) {
                    found.emplace_back(file, stream.Name);
                }
            };
            scanner.Execute();
        }
        for (const auto& [file, name] : found) {
            try {
                TFileADS(file).ReadStreamChunks(
                    u":" + name, [](std::span<const std::uint8_t>) { return true; },
                    maxBytesPerStream);
            } catch (const StreamReadError&) {
                // A read error is a result, not a fault.
            }
        }
    }
    platform::takeSkippedEntries();
    platform::detachAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!writeImage(data, size)) {
        std::abort();
    }
    for (const bool indexed : {true, false}) {
        tarnwick::platform::linux_layer_testing::useMftIndex(indexed);
        scanAndRead(imagePath);
    }
    return 0;
}
