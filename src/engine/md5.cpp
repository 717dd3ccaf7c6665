// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/md5.h"

#include <cstring>

namespace tarnwick {

namespace {

using u32 = std::uint32_t;

// Rotates left by n bits; every call here passes n between 4 and 23, so neither shift reaches 32.
constexpr u32 rotl(u32 x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Byte order is fixed by the algorithm, not by the host.
inline u32 loadLe(const std::uint8_t* p) {
    // Example: bytes 01 02 03 04 give 0x04030201.
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

// Inverse of loadLe: 0x04030201 is written as 01 02 03 04.
inline void storeLe(std::uint8_t* p, u32 v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// Each step mixes one message word and one constant into a, rotates, then adds b; ff takes each
// bit from c where b has it set and from d elsewhere.
inline void ff(u32& a, u32 b, u32 c, u32 d, u32 x, int s, u32 t) {
    a = b + rotl(a + ((b & c) | (~b & d)) + x + t, s);
}
// gg selects between b and c by the bits of d.
inline void gg(u32& a, u32 b, u32 c, u32 d, u32 x, int s, u32 t) {
    a = b + rotl(a + ((b & d) | (c & ~d)) + x + t, s);
}
// hh uses the bitwise parity of the three words.
inline void hh(u32& a, u32 b, u32 c, u32 d, u32 x, int s, u32 t) {
    a = b + rotl(a + (b ^ c ^ d) + x + t, s);
}
// ii combines c with b or'ed with the complement of d.
inline void ii(u32& a, u32 b, u32 c, u32 d, u32 x, int s, u32 t) {
    a = b + rotl(a + (c ^ (b | ~d)) + x + t, s);
}

// Folds one 64-byte block into state: the block is read as sixteen little-endian words and mixed
// by four rounds of sixteen steps; each step rotates which variable is written, and each round
// takes the words in its own order.
void compress(std::array<u32, 4>& state, const std::uint8_t* block) {
    u32 x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = loadLe(block + 4 * i);
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];

    ff(a, b, c, d, x[0], 7, 0xd76aa478);
    ff(d, a, b, c, x[1], 12, 0xe8c7b756);
    ff(c, d, a, b, x[2], 17, 0x242070db);
    ff(b, c, d, a, x[3], 22, 0xc1bdceee);
    ff(a, b, c, d, x[4], 7, 0xf57c0faf);
    ff(d, a, b, c, x[5], 12, 0x4787c62a);
    ff(c, d, a, b, x[6], 17, 0xa8304613);
    ff(b, c, d, a, x[7], 22, 0xfd469501);
    ff(a, b, c, d, x[8], 7, 0x698098d8);
    ff(d, a, b, c, x[9], 12, 0x8b44f7af);
    ff(c, d, a, b, x[10], 17, 0xffff5bb1);
    ff(b, c, d, a, x[11], 22, 0x895cd7be);
    ff(a, b, c, d, x[12], 7, 0x6b901122);
    ff(d, a, b, c, x[13], 12, 0xfd987193);
    ff(c, d, a, b, x[14], 17, 0xa679438e);
    ff(b, c, d, a, x[15], 22, 0x49b40821);

    gg(a, b, c, d, x[1], 5, 0xf61e2562);
    gg(d, a, b, c, x[6], 9, 0xc040b340);
    gg(c, d, a, b, x[11], 14, 0x265e5a51);
    gg(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    gg(a, b, c, d, x[5], 5, 0xd62f105d);
    gg(d, a, b, c, x[10], 9, 0x02441453);
    gg(c, d, a, b, x[15], 14, 0xd8a1e681);
    gg(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    gg(a, b, c, d, x[9], 5, 0x21e1cde6);
    gg(d, a, b, c, x[14], 9, 0xc33707d6);
    gg(c, d, a, b, x[3], 14, 0xf4d50d87);
    gg(b, c, d, a, x[8], 20, 0x455a14ed);
    gg(a, b, c, d, x[13], 5, 0xa9e3e905);
    gg(d, a, b, c, x[2], 9, 0xfcefa3f8);
    gg(c, d, a, b, x[7], 14, 0x676f02d9);
    gg(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    hh(a, b, c, d, x[5], 4, 0xfffa3942);
    hh(d, a, b, c, x[8], 11, 0x8771f681);
    hh(c, d, a, b, x[11], 16, 0x6d9d6122);
    hh(b, c, d, a, x[14], 23, 0xfde5380c);
    hh(a, b, c, d, x[1], 4, 0xa4beea44);
    hh(d, a, b, c, x[4], 11, 0x4bdecfa9);
    hh(c, d, a, b, x[7], 16, 0xf6bb4b60);
    hh(b, c, d, a, x[10], 23, 0xbebfbc70);
    hh(a, b, c, d, x[13], 4, 0x289b7ec6);
    hh(d, a, b, c, x[0], 11, 0xeaa127fa);
    hh(c, d, a, b, x[3], 16, 0xd4ef3085);
    hh(b, c, d, a, x[6], 23, 0x04881d05);
    hh(a, b, c, d, x[9], 4, 0xd9d4d039);
    hh(d, a, b, c, x[12], 11, 0xe6db99e5);
    hh(c, d, a, b, x[15], 16, 0x1fa27cf8);
    hh(b, c, d, a, x[2], 23, 0xc4ac5665);

    ii(a, b, c, d, x[0], 6, 0xf4292244);
    ii(d, a, b, c, x[7], 10, 0x432aff97);
    ii(c, d, a, b, x[14], 15, 0xab9423a7);
    ii(b, c, d, a, x[5], 21, 0xfc93a039);
    ii(a, b, c, d, x[12], 6, 0x655b59c3);
    ii(d, a, b, c, x[3], 10, 0x8f0ccc92);
    ii(c, d, a, b, x[10], 15, 0xffeff47d);
    ii(b, c, d, a, x[1], 21, 0x85845dd1);
    ii(a, b, c, d, x[8], 6, 0x6fa87e4f);
    ii(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    ii(c, d, a, b, x[6], 15, 0xa3014314);
    ii(b, c, d, a, x[13], 21, 0x4e0811a1);
    ii(a, b, c, d, x[4], 6, 0xf7537e82);
    ii(d, a, b, c, x[11], 10, 0xbd3af235);
    ii(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    ii(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding rather than replacing chains the blocks: each block's result depends on every earlier
    // block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

// Must run before the first update; count holds the length so far in bits, low word first.
void MD5Init(MD5Context& context) {
    context.state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    context.count = {0, 0};
    context.buffer.fill(0);
}

// Whole 64-byte blocks go straight to compress, and a tail waits in buffer until later input
// completes it. Example: with 10 bytes buffered and 100 arriving, 54 fill the buffer and are
// compressed, the loop is skipped since 54 + 63 is not below 100, and the last 46 are kept at
// index 0.
void MD5Update(MD5Context& context, const void* input, std::size_t length) {
    const auto* in = static_cast<const std::uint8_t*>(input);
    // index is the number of bytes waiting in buffer: the bit count divided by eight, modulo 64.
    std::size_t index = (context.count[0] >> 3) & 0x3F;

    // The length is wider than the count's low word: the bits that spill past
    // it go to the high word, so the total stays right modulo 2^64.
    const auto lowBits = u32(std::uint64_t(length) << 3);
    context.count[0] += lowBits;
    // Unsigned wraparound shows as a sum smaller than what was added, which means a carry into the
    // high word.
    if (context.count[0] < lowBits) {
        ++context.count[1];
    }
    // Example: 2^30 bytes give lowBits 0, since 2^33 wraps, and add 2 to the high word, which
    // stands for 2^33 bits.
    context.count[1] += u32(std::uint64_t(length) >> 29);

    const std::size_t partLen = 64 - index;
    std::size_t i = 0;
    if (length >= partLen) {
        std::memcpy(context.buffer.data() + index, in, partLen);
        compress(context.state, context.buffer.data());
        for (i = partLen; i + 63 < length; i += 64) {
            compress(context.state, in + i);
        }
        index = 0;
    }
    if (length > i) {
        std::memcpy(context.buffer.data() + index, in + i, length - i);
    }
}

void MD5Update(MD5Context& context, std::span<const std::uint8_t> input) {
    MD5Update(context, input.data(), input.size());
}

// The bit count is taken before padding, because the padding's own updates advance it. Padding
// brings the length to 56 modulo 64 so the eight count bytes end a block: index 55 pads 1 byte,
// index 56 pads 64. The context is cleared afterwards and needs MD5Init before reuse.
void MD5Final(MD5Context& context, MD5Digest& digest) {
    std::uint8_t bits[8];
    storeLe(bits, context.count[0]);
    storeLe(bits + 4, context.count[1]);

    // 0x80 followed by zeros; at most all 64 bytes are taken.
    static constexpr std::uint8_t padding[64] = {0x80};
    const std::size_t index = (context.count[0] >> 3) & 0x3F;
    const std::size_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, padding, padLen);
    MD5Update(context, bits, sizeof bits);

    for (int i = 0; i < 4; ++i) {
        storeLe(digest.data() + 4 * i, context.state[i]);
    }
    context = MD5Context{};
}

MD5Digest MD5OfBytes(std::span<const std::uint8_t> bytes) {
    MD5Context context;
    MD5Init(context);
    MD5Update(context, bytes);
    MD5Digest digest;
    MD5Final(context, digest);
    return digest;
}

// Hashes the text's UTF-16LE bytes, e.g. u"A" as 41 00; the chunk size is even, so it fills
// exactly at a character boundary.
MD5Digest MD5OfText(std::u16string_view text) {
    MD5Context context;
    MD5Init(context);
    // Little-endian whatever the host's order; a small chunk keeps memory flat.
    std::uint8_t chunk[4096];
    std::size_t used = 0;
    for (const char16_t c : text) {
        chunk[used++] = std::uint8_t(c & 0xFF);
        chunk[used++] = std::uint8_t(c >> 8);
        if (used == sizeof chunk) {
            MD5Update(context, chunk, used);
            used = 0;
        }
    }
    // Flushes what is left; with nothing left this update changes nothing.
    MD5Update(context, chunk, used);
    MD5Digest digest;
    MD5Final(context, digest);
    return digest;
}

// Two lowercase hex digits per byte, high nibble first: 0x3c becomes "3c".
std::string MD5DigestToHex(const MD5Digest& digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest.size());
    for (const std::uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

} // namespace tarnwick
