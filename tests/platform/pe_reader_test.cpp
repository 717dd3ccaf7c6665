// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/pe_reader.h"
#include "tarnwick/platform/version_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t SampleLinkTime = 1299195000; // 2011-03-03 23:30:00 UTC
// The version stored in version_41.exe; the truncation and damage tests below compare every answer
// they get against it.
constexpr FileVersion SampleVersion{1, 2, 3, 41};

// Returns the path of a sample under the directory given at build time. It returns an empty path
// when TARNWICK_PE_SAMPLE_DIR is not defined, and REQUIRE_SAMPLES tests for exactly that.
fs::path sample(const char* name) {
#ifdef TARNWICK_PE_SAMPLE_DIR
    return fs::path(TARNWICK_PE_SAMPLE_DIR) / name;
#else
    (void)name;
    return {};
#endif
}

// This is a macro, not a function, because GTEST_SKIP returns from the function it is written in.
// Only a macro can end the calling test body itself.
#define REQUIRE_SAMPLES()                                                                          \
    if (sample("version_41.exe").empty()) {                                                        \
        GTEST_SKIP() << "MinGW-w64 tools not found; no sample executables";                        \
    }

// Reads the whole file into a byte vector. A file that cannot be opened gives an empty vector,
// because both stream iterators then start at end-of-stream.
std::vector<std::uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
public:
    // create_directory says whether this call made the folder, on every system.
    TempDir() {
        // Builds the name from two random draws and tries again until create_directory reports
        // that it made a new folder. Because of this, two tests never share a folder or remove
        // each other's files.
        for (std::random_device seed;;) {
            path_ = fs::temp_directory_path() /
                    ("tarnwick_pe_" + std::to_string(seed()) + std::to_string(seed()));
            if (fs::create_directory(path_)) {
                break;
            }
        }
    }
    // The error_code overload reports failure through ec instead of throwing, so the destructor
    // cannot throw while the stack unwinds.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(PeReader, ReadsTheSamplesVersionAndLinkTime) {
    REQUIRE_SAMPLES();
    const struct {
        const char* name;
        std::optional<FileVersion> version;
    } cases[] = {
        {"version_41.exe", SampleVersion},
        {"version_40.exe", FileVersion{1, 2, 3, 40}},
        {"no_version.exe", std::nullopt},
    };
    for (const auto& c : cases) {
        const fs::path file = sample(c.name);
        const auto bytes = bytesOf(file);
        // Each sample goes through both the path reader and the byte reader, and they must agree.
        // no_version.exe has no version but still carries the same link time.
        EXPECT_EQ(readFileVersion(file), c.version) << c.name;
        EXPECT_EQ(peFileVersion(bytes), c.version) << c.name;
        EXPECT_EQ(readImageTimeStamp(file), SampleLinkTime) << c.name;
        EXPECT_EQ(peTimeDateStamp(bytes), SampleLinkTime) << c.name;
    }
}

TEST(PeReader, FilesThatAreNotWindowsExecutablesGiveNothing) {
    TempDir dir;
    const fs::path empty = dir.path() / "empty.exe";
    std::ofstream(empty).close();
    const fs::path text = dir.path() / "text.exe";
    std::ofstream(text) << "MZ but nothing else of an executable";
    // Covers an empty file, a file that starts with MZ and has nothing more, a missing file, a
    // directory and the running test program. Each one must give nullopt from both file readers.
    const fs::path paths[] = {empty, text, dir.path() / "missing.exe", dir.path(),
                              fs::path("/proc/self/exe")};
    for (const auto& p : paths) {
        EXPECT_EQ(readFileVersion(p), std::nullopt) << p;
        EXPECT_EQ(readImageTimeStamp(p), std::nullopt) << p;
    }
}

// Every prefix of the file either lacks what is asked for or yields the
// whole file's answer; none may read past its end.
TEST(PeReader, EveryTruncationIsSafe) {
    REQUIRE_SAMPLES();
    const auto bytes = bytesOf(sample("version_41.exe"));
    // Starts one past the longest possible prefix. If no prefix, not even the whole file, yields a
    // version, the EXPECT_LT after the loop fails.
    std::size_t shortestWithVersion = bytes.size() + 1;
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        // An exact-size copy, so a read past the end is a read past the block.
        const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + length);
        const auto version = peFileVersion(prefix);
        const auto stamp = peTimeDateStamp(prefix);
        // ASSERT stops at the first bad length. Otherwise one fault would repeat for every later
        // length.
        ASSERT_TRUE(!version || *version == SampleVersion) << length;
        ASSERT_TRUE(!stamp || *stamp == SampleLinkTime) << length;
        if (version) {
            shortestWithVersion = std::min(shortestWithVersion, length);
        }
    }
    EXPECT_LT(shortestWithVersion, bytes.size() + 1);

    // The same through the file reader, for a prefix that cuts the resource.
    TempDir dir;
    const fs::path cut = dir.path() / "cut.exe";
    // Writes one byte fewer than the shortest prefix that gave the version. This cuts into the
    // version data while leaving the link time readable, as the two checks below expect.
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               std::streamsize(shortestWithVersion - 1));
    EXPECT_EQ(readFileVersion(cut), std::nullopt);
    EXPECT_EQ(readImageTimeStamp(cut), SampleLinkTime);
}

// Damaged headers and resource directories: every byte of the headers and of
// the resource area set to telling values, then random multi-byte damage. The
// reader may answer anything but must stay inside the data.
TEST(PeReader, DamagedFilesAreSafe) {
    REQUIRE_SAMPLES();
    const auto bytes = bytesOf(sample("version_41.exe"));
    // The search matches the in-memory bytes of the char16_t key. These equal the file's
    // little-endian UTF-16 only on a little-endian host.
    const std::u16string_view key = u"VS_VERSION_INFO";
    const auto keyAt =
        std::search(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(key.data()),
                    reinterpret_cast<const std::uint8_t*>(key.data() + key.size()));
    ASSERT_NE(keyAt, bytes.end());
    const std::size_t keyOffset = std::size_t(keyAt - bytes.begin());

    std::vector<std::size_t> positions;
    // The first 1024 bytes cover the headers. The second loop adds up to 512 bytes before the key
    // and 128 after it. For a key at 3000, it adds 2488 to 3127.
    for (std::size_t i = 0; i < std::min<std::size_t>(1024, bytes.size()); ++i) {
        positions.push_back(i);
    }
    // Clamps to zero so the subtraction cannot wrap around when the key lies within 512 bytes of
    // the start.
    const std::size_t areaStart = keyOffset > 512 ? keyOffset - 512 : 0;
    for (std::size_t i = areaStart; i < std::min(bytes.size(), keyOffset + 128); ++i) {
        positions.push_back(i);
    }

    // Results are thrown away: the test passes as long as every call returns.
    auto probe = [](const std::vector<std::uint8_t>& image) {
        (void)peFileVersion(image);
        (void)peTimeDateStamp(image);
    };
    for (const std::size_t at : positions) {
        // Each position alone gets four edge values: zero, the largest positive signed byte, the
        // smallest negative signed byte and all bits set.
        for (const std::uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            auto damaged = bytes;
            damaged[at] = value;
            probe(damaged);
        }
    }

    // A fixed seed makes every run apply the same damage, so a failing round happens again on
    // rerun.
    std::mt19937 random(4404);
    for (int round = 0; round < 20000; ++round) {
        auto damaged = bytes;
        // Each round damages 1 to 8 bytes, each at a position drawn from the same list, so the
        // damage stays in the headers and the resource area.
        const int hits = 1 + int(random() % 8);
        for (int h = 0; h < hits; ++h) {
            damaged[positions[random() % positions.size()]] = std::uint8_t(random());
        }
        probe(damaged);
    }
}

} // namespace
} // namespace tarnwick::platform
