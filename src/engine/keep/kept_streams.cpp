// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/kept_streams.h"

#include <cstdio>

#include "tarnwick/engine/json_object.h"
#include "tarnwick/engine/text_forms.h"

namespace tarnwick {

namespace {

// True for 1 to `most` ASCII digits; empty text is refused.
bool allDigits(std::string_view text, std::size_t most) {
    return !text.empty() && text.size() <= most &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The decimal value of at most 20 digits, refused above `limit`. The check before each step keeps
// value * 10 + digit within limit without overflow: with limit 65535, "65535" passes (6553 is not
// above (65535 - 5) / 10 = 6553) while "65536" fails (6553 is above 6552).
std::optional<std::uint64_t> number(std::string_view text, std::uint64_t limit) {
    if (!allDigits(text, 20)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (value > (limit - std::uint64_t(c - '0')) / 10) {
            return std::nullopt;
        }
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

// The text as bytes when every unit is printable ASCII, 0x20 to 0x7E; otherwise empty, which every
// checked member below then fails.
std::string ascii(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) {
        if (c > 0x7E || c < 0x20) {
            return {};
        }
        out += char(c);
    }
    return out;
}

} // namespace

std::string manifestLine(const KeptStream& kept) {
    // 16 upper-case hex digits plus the terminating NUL fill the 17 bytes.
    char serial[17];
    std::snprintf(serial, sizeof serial, "%016llX",
                  static_cast<unsigned long long>(kept.volumeSerial));
    // Written as the low 48 bits, "-", the high 16 bits, the same split copy names use: 64 | 1 <<
    // 48 gives "64-1".
    const std::string reference = std::to_string(kept.reference & 0xFFFFFFFFFFFFull) + "-" +
                                  std::to_string(kept.reference >> 48);
    return "{\"volume_serial\":\"" + std::string(serial) + "\",\"reference\":\"" + reference +
           "\",\"file\":" + jsonString(kept.file) + ",\"stream\":" + jsonString(kept.stream) +
           ",\"size\":" + std::to_string(kept.size) + ",\"sha256\":\"" + kept.sha256 +
           "\",\"time\":\"" + kept.time + "\",\"copy\":\"" + kept.copy + "\"}\n";
}

std::optional<KeptStream> parseManifestLine(std::string_view line, std::string& why) {
    const auto object = parseJsonObject(line, why);
    if (!object) {
        return std::nullopt;
    }
    const auto text = [&](const char* name) { return jsonStringMember(*object, name); };
    const auto missing = [&](const std::string& name) {
        why = "no valid \"" + name + "\"";
        return std::nullopt;
    };
    KeptStream kept;
    const auto serial = text("volume_serial");
    const std::string serialText = serial ? ascii(*serial) : std::string();
    // Either case of hex is accepted though manifestLine writes upper case; exactly 16 digits, so
    // stoull cannot overflow.
    if (serialText.size() != 16 ||
        serialText.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        return missing("volume_serial");
    }
    kept.volumeSerial = std::stoull(serialText, nullptr, 16);
    const auto reference = text("reference");
    const std::string referenceText = reference ? ascii(*reference) : std::string();
    const auto dash = referenceText.find('-');
    const auto record =
        dash == std::string::npos
            ? std::nullopt
            : number(std::string_view(referenceText).substr(0, dash), (std::uint64_t(1) << 48) - 1);
    const auto sequence = dash == std::string::npos
                              ? std::nullopt
                              : number(std::string_view(referenceText).substr(dash + 1), 0xFFFF);
    // Sequence 0 is refused; record is held to 48 bits and sequence to 16, so the join below
    // restores exactly the reference manifestLine split.
    if (!record || !sequence || *sequence == 0) {
        return missing("reference");
    }
    kept.reference = *record | *sequence << 48;
    const auto file = text("file");
    const auto stream = text("stream");
    if (!file) {
        return missing("file");
    }
    // "file" may be empty; "stream" may not.
    if (!stream || stream->empty()) {
        return missing("stream");
    }
    kept.file = *file;
    kept.stream = *stream;
    const auto size = object->find("size");
    // The size must be a JSON number whose text is plain digits: a sign, fraction or exponent
    // fails, as does a value above UINT64_MAX.
    const auto sizeValue = size == object->end() || size->second.kind != JsonMember::Kind::Number
                               ? std::nullopt
                               : number(ascii(size->second.text), UINT64_MAX);
    if (!sizeValue) {
        return missing("size");
    }
    kept.size = *sizeValue;
    const auto sha = text("sha256");
    kept.sha256 = sha ? ascii(*sha) : std::string();
    // Only the lower-case form that sha256Hex produces is accepted.
    if (kept.sha256.size() != 64 ||
        kept.sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return missing("sha256");
    }
    const auto time = text("time");
    // The time is kept when it is printable ASCII, else left empty; it never makes a line fail.
    kept.time = time ? ascii(*time) : std::string();
    const auto copy = text("copy");
    kept.copy = copy ? ascii(*copy) : std::string();
    // The copy must be a name isKeptCopyName accepts, so a path in its place is refused.
    if (!isKeptCopyName(kept.copy)) {
        return missing("copy");
    }
    return kept;
}

// Three digit runs around the first '-' and the first '.': up to 15 digits (a 48-bit record), 5 (a
// 16-bit sequence) and 9 (the copy counter stays below 1000000000). "64-1.1" passes; "64-1.1.2"
// fails because the last run holds a '.'.
bool isKeptCopyName(std::string_view name) {
    const auto dash = name.find('-');
    const auto dot = name.find('.');
    return dash != std::string_view::npos && dot != std::string_view::npos && dash < dot &&
           allDigits(name.substr(0, dash), 15) &&
           allDigits(name.substr(dash + 1, dot - dash - 1), 5) &&
           allDigits(name.substr(dot + 1), 9);
}

} // namespace tarnwick
