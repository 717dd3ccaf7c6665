// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/text_forms.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "tarnwick/platform/text.h"

namespace tarnwick {

namespace {

// These are UTF-16 high (leading) surrogate units; isLow below covers the low (trailing) ones.
bool isHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

std::string hex(const char* format, unsigned value) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Uses the standard UTF-8 bit layout with no check for surrogates, so a lone unit such as 0xD800
// comes out as ED A0 80, the three-byte form fromWtf8 reads back. Example: U+00E9 gives C3 A9,
// since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Walks the text by code point; escape(cp, unpaired) returns the text for a
// unit that needs escaping or an empty string to write it as UTF-8.
template <typename Escape> std::string transform(std::u16string_view text, Escape escape) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        char32_t cp = c;
        bool unpaired = false;
        // A high unit followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. A high unit at the end or before anything else, and any lone
        // low unit, passes on as itself with unpaired set.
        if (isHigh(c) && i + 1 < text.size() && isLow(text[i + 1])) {
            cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (isHigh(c) || isLow(c)) {
            unpaired = true;
        }
        const std::string escaped = escape(cp, unpaired);
        if (!escaped.empty()) {
            out += escaped;
        } else {
            appendUtf8(out, cp);
        }
    }
    return out;
}

// Covers the C0 controls, DEL, and the C1 controls 0x80 to 0x9F.
bool isControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Characters a terminal shows as nothing or acts on: controls, line and
// paragraph separators, and format characters (bidi overrides, zero-width
// joiners, tag characters), which can make one name look like another.
bool isInvisible(char32_t cp) {
    if (isControl(cp)) {
        return true;
    }
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    // A linear scan over a short table; each range is inclusive at both ends.
    for (const auto& [first, last] : ranges) {
        if (cp >= first && cp <= last) {
            return true;
        }
    }
    return false;
}

// The UTF-8 bytes of one code point; a lone surrogate as its three-byte form.
std::string bytesOf(char32_t cp) {
    std::string out;
    appendUtf8(out, cp);
    return out;
}

// One code point of a name with where it stands.
struct CodePoint {
    char32_t cp;
    bool unpaired;
};

// Reuses transform's pairing rules, so every function here splits a name into code points the same
// way. The string that transform builds is discarded.
std::vector<CodePoint> codePoints(std::u16string_view text) {
    std::vector<CodePoint> out;
    transform(text, [&](char32_t cp, bool unpaired) {
        out.push_back({cp, unpaired});
        return std::string();
    });
    return out;
}

bool needsEscape(const CodePoint& c) {
    return c.unpaired || isInvisible(c.cp);
}

} // namespace

std::string jsonString(std::u16string_view text) {
    return "\"" +
           transform(text,
                     [](char32_t cp, bool unpaired) -> std::string {
                         switch (cp) {
                         case U'"':
                             return "\\\"";
                         case U'\\':
                             return "\\\\";
                         case U'\n':
                             return "\\n";
                         case U'\r':
                             return "\\r";
                         case U'\t':
                             return "\\t";
                         default:
                             break;
                         }
                         if (unpaired || isControl(cp)) {
                             return hex("\\u%04x", unsigned(cp));
                         }
                         return {};
                     }) +
           "\"";
}

std::string jsonString(std::string_view utf8) {
    return jsonString(platform::fromUtf8(utf8));
}

std::string utf8Escaped(std::u16string_view text) {
    return transform(text, [](char32_t cp, bool unpaired) -> std::string {
        if (unpaired || (isControl(cp) && cp >= 0x7F)) {
            return hex("\\u%04x", unsigned(cp));
        }
        return cp < 0x20 ? hex("\\x%02X", unsigned(cp)) : std::string();
    });
}

std::string csvField(std::string_view utf8) {
    // Working on bytes is enough, because in UTF-8 the bytes of comma, quote, CR and LF never
    // occur inside a multi-byte sequence. A quote is doubled inside the field, so a"b becomes
    // "a""b".
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(utf8);
    }
    std::string out = "\"";
    for (char c : utf8) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string wtf8(std::u16string_view text) {
    return transform(text, [](char32_t, bool) { return std::string(); });
}

std::optional<std::u16string> fromWtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length. A continuation byte (0x80 to 0xBF) or a byte from 0xF8
        // up leaves length 0 and fails, as does a sequence cut off by the end.
        std::size_t length = 0;
        if (b < 0x80) {
            length = 1;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length == 0 || i + length > bytes.size()) {
            return std::nullopt;
        }
        // The lead byte keeps only its payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for
        // three and 0x07 for four.
        char32_t cp = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Each length has a smallest value it may carry, so C0 80 decodes to 0, which is below
        // 0x80, and fails. Values past 0x10FFFF fail too.
        if (cp < smallest[length] || cp > 0x10FFFF) {
            return std::nullopt; // overlong forms would give two spellings of one name
        }
        // Values above the BMP are split back into a surrogate pair.
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp); // a surrogate's own form gives that unit
        }
        i += length;
    }
    return out;
}

bool hasUnpairedSurrogate(std::u16string_view text) {
    for (const auto& c : codePoints(text)) {
        if (c.unpaired) {
            return true;
        }
    }
    return false;
}

// Scans first to choose among three outputs: the bare WTF-8 bytes, the name in double quotes, or
// single quotes with $'...' runs. Example: "notes.txt" stays bare, "it's" goes in double quotes,
// and "a", newline, "b" becomes 'a'$'\n''b'.
std::string shellQuoted(std::u16string_view text) {
    const std::vector<CodePoint> points = codePoints(text);
    if (points.empty()) {
        return "''";
    }
    // Which characters a shell reads as something else, and whether the name
    // fits in double quotes, follow GNU ls's shell-escape quoting, so that a
    // name looks the same here as in ls.
    bool quote = false;
    bool singleQuote = false;
    bool fitsDoubleQuotes = true;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const CodePoint& c = points[i];
        if (needsEscape(c)) {
            quote = true;
            fitsDoubleQuotes = false;
            continue;
        }
        // Other non-ASCII characters that are not invisible need no quoting.
        if (c.cp >= 0x80) {
            continue;
        }
        switch (char(c.cp)) {
        case '{':
        case '}':
            // A brace that is the whole name is quoted. Anywhere else a brace only rules out
            // double quotes and does not force quoting.
            if (points.size() == 1) {
                quote = true;
            } else {
                fitsDoubleQuotes = false;
            }
            break;
        case '#':
        case '~':
            // These mean something to a shell only at the start of a word, as a comment or a home
            // folder. Elsewhere they stay bare unless something else forces quotes.
            if (i == 0) {
                quote = true;
            } else {
                fitsDoubleQuotes = false;
            }
            break;
        // A space needs quotes but still fits inside double quotes.
        case ' ':
            quote = true;
            break;
        case '\'':
            quote = singleQuote = true;
            break;
        case '!':
        case '"':
        case '$':
        case '&':
        case '(':
        case ')':
        case '*':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '[':
        case '\\':
        case '^':
        case '`':
        case '|':
            quote = true;
            fitsDoubleQuotes = false;
            break;
        default:
            break;
        }
    }
    if (!quote) {
        return wtf8(text);
    }
    if (singleQuote && fitsDoubleQuotes) {
        return "\"" + wtf8(text) + "\"";
    }
    // Inside '...' everything stands as it is but the quote itself; what
    // must not reach a terminal goes into $'...' as its bytes, which bash
    // turns back into the same bytes.
    std::string out = "'";
    bool inEscape = false;
    for (const CodePoint& c : points) {
        if (needsEscape(c)) {
            // "'$'" closes the single-quoted run and opens an ANSI-C one; consecutive escaped
            // characters share one $'...' run.
            if (!inEscape) {
                out += "'$'";
                inEscape = true;
            }
            for (const char byte : bytesOf(c.cp)) {
                static constexpr const char* named[] = {"\\a", "\\b", "\\t", "\\n",
                                                        "\\v", "\\f", "\\r"};
                const auto value = static_cast<unsigned char>(byte);
                // Bytes 7 to 13 use the named escapes \a to \r. Every other byte becomes three
                // octal digits, so ESC is \033 and the lone unit 0xD800 is \355\240\200.
                out += value >= 7 && value <= 13 ? std::string(named[value - 7])
                                                 : hex("\\%03o", value);
            }
            continue;
        }
        // This closes whichever run is open, writes an escaped quote and opens a new ordinary
        // single-quoted run, which is why inEscape is reset.
        if (c.cp == U'\'') {
            out += "'\\''";
            inEscape = false;
            continue;
        }
        // "''" ends the $'...' run and reopens an ordinary single-quoted one before a plain
        // character.
        if (inEscape) {
            out += "''";
            inEscape = false;
        }
        appendUtf8(out, c.cp);
    }
    return out + "'";
}

// Only invisible characters and unpaired surrogates cause quoting here. Spaces and shell
// characters stay bare, since the text is shown rather than passed to a shell.
std::string quotedIfInvisible(std::u16string_view text) {
    for (const auto& c : codePoints(text)) {
        if (needsEscape(c)) {
            return shellQuoted(text);
        }
    }
    return wtf8(text);
}

} // namespace tarnwick
