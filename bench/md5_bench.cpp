// SPDX-License-Identifier: GPL-3.0-or-later
// MD5 throughput over a 256 MiB buffer, best of three runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tarnwick/engine/md5.h"

int main() {
    // 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB.
    constexpr std::size_t size = std::size_t(256) << 20;
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = 2463534242u;
    // Three xorshift steps per byte, each byte taking the low 8 bits of the state, give the same
    // pseudo-random buffer on every run.
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = std::uint8_t(x);
    }

    double best = 1e30;
    std::string hex;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // The timed span covers hashing and hex conversion. Only the fastest of the three runs is
        // kept.
        hex = tarnwick::MD5DigestToHex(tarnwick::MD5OfBytes(data));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    // The throughput divides by 1e6, so it is decimal megabytes per second, not MiB.
    std::printf("md5 of 256 MiB: %.3f s, %.1f MB/s (%s)\n", best, double(size) / 1e6 / best,
                hex.c_str());
    return 0;
}
