// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/text.h"

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

std::string toUtf8(std::u16string_view text) {
    std::string out;
    // One byte per unit is only a lower bound; the string grows when longer sequences are
    // appended.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one forms a single code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is consumed.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // The byte count follows the range: U+00E9 is below 0x800 and becomes C3 A9.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Stray continuation bytes and leads of 0xF8 or above keep len 1 and emit one U+FFFD.
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            // A sequence cut short by the end of the text is invalid.
            bool valid = i + len <= text.size();
            // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for
            // 4.
            char32_t v = b & (0x3F >> (len - 1));
            for (std::size_t k = 1; valid && k < len; ++k) {
                const auto cb = static_cast<unsigned char>(text[i + k]);
                valid = (cb & 0xC0) == 0x80;
                v = (v << 6) | (cb & 0x3F);
            }
            const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            // This rejects overlong forms (C0 80 decodes to 0, below 0x80), values past 0x10FFFF
            // and encoded surrogates. On failure only the lead byte is consumed, so decoding
            // resumes at the next byte.
            if (valid && v >= minimum[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                c = v;
            } else {
                len = 1;
            }
        }
        // Code points above the BMP are split into a surrogate pair, the inverse of toUtf8.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += len;
    }
    return out;
}

std::u16string decodeWindows1252(std::span<const std::uint8_t> bytes) {
    // 0x80..0x9F differ from Latin-1; 0 marks the five unassigned bytes.
    static constexpr char16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::u16string out;
    // Each byte yields exactly one UTF-16 unit, so the size is fixed up front.
    out.resize(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        char16_t c = b;
        // Bytes outside 0x80..0x9F, and the five unassigned ones (table entry 0), keep their byte
        // value as the code point, as in Latin-1.
        if (b >= 0x80 && b < 0xA0 && high[b - 0x80] != 0) {
            c = high[b - 0x80];
        }
        out[i] = c;
    }
    return out;
}

char16_t asciiLower(char16_t c) {
    // Only A to Z are folded; every other unit, non-ASCII letters included, is returned unchanged.
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

std::u16string asciiLower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) {
        c = asciiLower(c);
    }
    return out;
}

std::u16string applicationErrorMessage(std::uint32_t code) {
    switch (code) {
    case error::UnexplainedFailure:
        return u"The NTFS library reported a failure without giving a reason";
    case error::DeleteNotVerified:
        return u"After the delete the file's streams were not as expected: the stream is still "
               u"there or another stream changed";
    case error::ChangedSinceScan:
        return u"The file changed since the scan";
    case error::ProtectedStream:
        return u"The stream is needed by its file or by the volume and is never deleted";
    case error::VolumeNeedsCheck:
        return u"A write to the volume failed part-way; the volume needs a check before it is "
               u"written again";
    case error::WriteNotVerified:
        return u"After writing, the stream read back from the disk was not the one written";
    default:
        // Any code that is not one of this program's own gives an empty string.
        return {};
    }
}

} // namespace tarnwick::platform
