// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Views the string's characters as bytes without copying, so the span is only valid while the
// viewed characters live. Every caller here passes string literals, which live for the whole run.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each case hashes its input in a single call and compares the lowercase hex text of the digest.
TEST(Md5, Rfc1321TestSuite) {
    const struct {
        std::string_view input;
        std::string_view digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // The quoted input follows a failure, so the report shows which row broke.
        EXPECT_EQ(MD5DigestToHex(MD5OfBytes(bytesOf(c.input))), c.digest) << '"' << c.input << '"';
    }
}

// MD5OfText must hash each UTF-16 code unit as two bytes, low byte first. Empty text therefore
// gives the same digest as zero bytes.
TEST(Md5, TextDigestsItsUtf16LittleEndianBytes) {
    EXPECT_EQ(MD5DigestToHex(MD5OfText(u"")), "d41d8cd98f00b204e9800998ecf8427e");

    // 'A' is 0x0041 and becomes 41 00, U+0142 becomes 42 01, and U+20AC becomes AC 20.
    const std::uint8_t bytes[] = {'A', 0x00, 0x42, 0x01, 0xAC, 0x20};
    EXPECT_EQ(MD5OfText(u"A\u0142\u20AC"), MD5OfBytes(bytes));

    // Longer than the internal chunk, so the chunk boundary is crossed.
    const std::u16string longText(5000, u'\u00E9');
    // 5000 units of U+00E9 become the 10000 bytes E9 00 E9 00 and so on.
    std::vector<std::uint8_t> longBytes;
    for (std::size_t i = 0; i < longText.size(); ++i) {
        longBytes.insert(longBytes.end(), {0xE9, 0x00});
    }
    EXPECT_EQ(MD5OfText(longText), MD5OfBytes(longBytes));
}

// Runs md5sum through the shell and keeps the first 32 characters of its first output line, which
// is the hex digest printed before the file name. It returns an empty string when the pipe cannot
// be opened or no line comes back, and the caller's size check catches that.
std::string md5sumOf(const std::filesystem::path& file) {
    const std::string command = "md5sum '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return {};
    }
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return got ? std::string(line, 32) : std::string();
}

// Every length near the padding and block boundaries, fed whole, in two
// uneven calls, across block edges and one byte at a time, must agree with the
// system's md5sum over the same bytes.
TEST(Md5, AgreesWithMd5sumAcrossLengthsAndSplits) {
    // A folder of its own: create_directory says whether this call made it.
    std::filesystem::path dir;
    // Draws two random numbers per try until create_directory reports that it made a new folder. A
    // name that already exists makes it return false, so the loop tries again instead of sharing
    // that folder.
    for (std::random_device seed;;) {
        dir = std::filesystem::temp_directory_path() /
              ("tarnwick_md5_" + std::to_string(seed()) + std::to_string(seed()));
        if (std::filesystem::create_directory(dir)) {
            break;
        }
    }
    // The seed is fixed, so every run hashes the same bytes and a failure can be reproduced.
    std::mt19937 random(1321);

    // The padding adds a 0x80 byte and an 8-byte length. At 55 bytes everything fits one 64-byte
    // block (55+1+8=64), but at 56 it spills into a second block (56+1+8=65). The list probes both
    // sides of that point and of the 64 and 128 block edges.
    const std::size_t lengths[] = {0,   1,   37,  55,  56,  57,  63,  64,   65,   100,
                                   119, 120, 121, 127, 128, 129, 191, 1000, 4096, 65599};
    for (const std::size_t length : lengths) {
        std::vector<std::uint8_t> data(length);
        for (auto& b : data) {
            b = std::uint8_t(random());
        }
        const auto file = dir / ("in" + std::to_string(length));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(length));
        const std::string expected = md5sumOf(file);
        ASSERT_EQ(expected.size(), 32u) << "md5sum did not answer";

        // Each split is a list of call sizes; the last call takes the rest.
        const std::vector<std::vector<std::size_t>> splits = {
            {}, {37}, {length / 2}, {1, 63}, {63, 1}, {64}, {55, 9, 57}, {3, 125, 64}};
        for (const auto& split : splits) {
            MD5Context context;
            MD5Init(context);
            std::size_t at = 0;
            for (const std::size_t n : split) {
                // Clamping to what is left turns any call past the end into zero-length updates.
                // For example, length 37 with split {55, 9, 57} feeds 37, then 0, 0 and a final 0.
                const std::size_t take = std::min(n, length - at);
                MD5Update(context, data.data() + at, take);
                at += take;
            }
            MD5Update(context, data.data() + at, length - at);
            MD5Digest digest;
            MD5Final(context, digest);
            EXPECT_EQ(MD5DigestToHex(digest), expected)
                << "length " << length << ", first call " << (split.empty() ? length : split[0]);
        }

        // Only the lengths up to 1000 are also fed one byte per call; 4096 and 65599 are not.
        if (length <= 1000) {
            MD5Context context;
            MD5Init(context);
            for (const std::uint8_t b : data) {
                MD5Update(context, &b, 1);
            }
            MD5Digest digest;
            MD5Final(context, digest);
            EXPECT_EQ(MD5DigestToHex(digest), expected) << "length " << length << " bytewise";
        }
    }
    std::filesystem::remove_all(dir);
}

// The bit count is kept in two 32-bit words. Starting the low word at 0xFFFFFFF8 and adding one
// byte (8 bits) wraps it to 0 and must carry 1 into the high word.
TEST(Md5, BitCountCarriesIntoHighWordAndFinalWipes) {
    MD5Context context;
    MD5Init(context);
    context.count = {0xFFFFFFF8u, 0};
    const std::uint8_t byte = 0;
    MD5Update(context, &byte, 1);
    EXPECT_EQ(context.count[0], 0u);
    EXPECT_EQ(context.count[1], 1u);

    MD5Digest digest;
    MD5Final(context, digest);
    // A value-initialised context is all zeros, so these three checks require MD5Final to clear
    // the state, the count and the buffer.
    const MD5Context zero{};
    EXPECT_EQ(context.state, zero.state);
    EXPECT_EQ(context.count, zero.count);
    EXPECT_EQ(context.buffer, zero.buffer);
}

} // namespace
} // namespace tarnwick
