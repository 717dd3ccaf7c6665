#include "tarnwick/engine/text_forms.h"

#include <cstdio>

#include "tarnwick/platform/text.h"

namespace tarnwick {

namespace {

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

bool isControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string printable(std::u16string_view text) {
    return transform(text, [](char32_t cp, bool unpaired) -> std::string {
        if (unpaired) {
            return hex("\\u%04x", unsigned(cp));
        }
        if (cp == U'\\') {
            return "\\\\";
        }
        if (cp < 0x20 || cp == 0x7F) {
            return hex("\\x%02X", unsigned(cp));
        }
        if (isControl(cp)) {
            return hex("\\u%04x", unsigned(cp));
        }
        return {};
    });
}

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

std::u16string unescapeArgument(std::string_view argument) {
    std::u16string out;
    std::string pending; // plain UTF-8 waiting to be converted
    auto flush = [&] {
        out += platform::fromUtf8(pending);
        pending.clear();
    };
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const char c = argument[i];
        if (c != '\\' || i + 1 >= argument.size()) {
            pending += c;
            continue;
        }
        const char next = argument[i + 1];
        if (next == '\\') {
            pending += '\\';
            ++i;
            continue;
        }
        if (next == 'x' && i + 3 < argument.size() && hexDigit(argument[i + 2]) >= 0 &&
            hexDigit(argument[i + 3]) >= 0) {
            flush();
            out += char16_t(hexDigit(argument[i + 2]) * 16 + hexDigit(argument[i + 3]));
            i += 3;
            continue;
        }
        if (next == 'u' && i + 5 < argument.size() && hexDigit(argument[i + 2]) >= 0 &&
            hexDigit(argument[i + 3]) >= 0 && hexDigit(argument[i + 4]) >= 0 &&
            hexDigit(argument[i + 5]) >= 0) {
            flush();
            out += char16_t(hexDigit(argument[i + 2]) << 12 | hexDigit(argument[i + 3]) << 8 |
                            hexDigit(argument[i + 4]) << 4 | hexDigit(argument[i + 5]));
            i += 5;
            continue;
        }
        pending += c;
    }
    flush();
    return out;
}

} // namespace tarnwick
