// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MD5 message digests (RFC 1321) and their hexadecimal text. Self-contained:
// nothing here fails or throws.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// Working state of one digest computation.
struct MD5Context {
    std::array<std::uint32_t, 4> state{};  // chaining values A, B, C, D
    std::array<std::uint32_t, 2> count{};  // bits fed in, mod 2^64, low word first
    std::array<std::uint8_t, 64> buffer{}; // bytes not yet filling a block
};

// The four chaining words, least significant byte first, A first.
using MD5Digest = std::array<std::uint8_t, 16>;

void MD5Init(MD5Context& context);
// Feeds length bytes. Whole blocks are compressed where they lie; only a
// partial block at either end is copied into the context.
void MD5Update(MD5Context& context, const void* input, std::size_t length);
void MD5Update(MD5Context& context, std::span<const std::uint8_t> input);
// Pads, writes the digest and wipes the context (MD5Init before reuse).
void MD5Final(MD5Context& context, MD5Digest& digest);

// The digest of exactly these bytes.
MD5Digest MD5OfBytes(std::span<const std::uint8_t> bytes);
// The digest of the text's UTF-16LE bytes, two per code unit.
MD5Digest MD5OfText(std::u16string_view text);

// 32 lower-case hexadecimal characters, high half of each byte first.
std::string MD5DigestToHex(const MD5Digest& digest);

} // namespace tarnwick
