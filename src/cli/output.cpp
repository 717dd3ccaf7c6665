#include "output.h"

#include <cstdio>

#include "tarnwick/platform/text.h"

namespace tarnwick::cli {

std::string printable(const std::u16string& text) {
    std::string out;
    for (char c : platform::toUtf8(text)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '\\') {
            if (c == '\\') {
                out += c; // paths are full of them; leave them readable
                continue;
            }
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string jsonString(const std::u16string& text) {
    std::string out = "\"";
    for (char c : platform::toUtf8(text)) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (b < 0x20 || b == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string jsonLine(const std::u16string& file, const std::u16string& stream, std::int64_t size) {
    return "{\"file\":" + jsonString(file) + ",\"stream\":" + jsonString(stream) +
           ",\"size\":" + std::to_string(size) + "}";
}

} // namespace tarnwick::cli
