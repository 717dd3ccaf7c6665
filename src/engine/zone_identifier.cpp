// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/zone_identifier.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {

namespace {

// Strips only spaces and tabs from both ends; a trailing '\r' is removed by the caller before this
// runs.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Strings of different lengths are never equal; each byte is cast to unsigned char so std::tolower
// never gets a negative value.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strict UTF-8 (no overlongs, no surrogates): a mark is written by a browser
// or by Windows in plain text, never with broken sequences.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The lead byte and all of its continuation bytes must lie inside the string, so the last
        // continuation index i + extra must be below the size.
        if (i + std::size_t(extra) >= s.size()) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses overlong forms, values above 0x10FFFF and surrogates; for example C0 80 decodes
        // to 0 with one extra byte, which is below 0x80, so it is refused.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += std::size_t(extra) + 1;
    }
    return true;
}

// Only the problem text is set; isMark keeps its default, so callers see that this is not a mark.
ZoneMark notAMark(std::string problem) {
    ZoneMark mark;
    mark.problem = std::move(problem);
    return mark;
}

} // namespace

// Matches "zone.identifier" with ASCII case ignored, so "Zone.Identifier" matches but
// "Zone.Identifier:$DATA" fails on length alone.
bool isZoneIdentifierName(std::u16string_view streamName) {
    constexpr std::u16string_view name = u"zone.identifier";
    if (streamName.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = streamName[i];
        if (c >= u'A' && c <= u'Z') {
            c = char16_t(c + 32);
        }
        if (c != name[i]) {
            return false;
        }
    }
    return true;
}

// Only ids 0 to 4 have names, and every other value becomes "Unknown zone".
std::string zoneName(int zoneId) {
    switch (zoneId) {
    case 0:
        return "My Computer";
    case 1:
        return "Local intranet";
    case 2:
        return "Trusted sites";
    case 3:
        return "Internet";
    case 4:
        return "Restricted sites";
    default:
        return "Unknown zone";
    }
}

// Empty content and content over zoneMarkMaxBytes are refused before any text is looked at.
ZoneMark parseZoneIdentifier(std::span<const std::uint8_t> content) {
    if (content.empty()) {
        return notAMark("empty");
    }
    if (content.size() > zoneMarkMaxBytes) {
        return notAMark("too large for a download mark");
    }
    std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    // A leading UTF-8 byte order mark is skipped, so it is neither checked as content nor read as
    // part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Any control byte other than CR, LF and tab, or DEL, marks the stream as binary.
        if ((b < 0x20 && c != '\r' && c != '\n' && c != '\t') || b == 0x7F) {
            return notAMark("binary content");
        }
    }
    if (!validUtf8(text)) {
        return notAMark("binary content");
    }

    ZoneMark mark;
    bool inSection = false;
    bool sawSection = false;
    // Lines are split on LF and a trailing CR is dropped, so CRLF and LF files parse alike; blank
    // lines are ignored.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trim(line);
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            // A second header, or any header other than [ZoneTransfer] in any case, refuses the
            // whole stream.
            if (sawSection || !equalsNoCase(line, "[ZoneTransfer]")) {
                return notAMark("content other than the [ZoneTransfer] section");
            }
            sawSection = inSection = true;
            continue;
        }
        const auto equals = line.find('=');
        // A key line before the header, a line without '=', or a line that starts with '=' is
        // refused.
        if (!inSection || equals == std::string_view::npos || equals == 0) {
            return notAMark("content other than the [ZoneTransfer] section");
        }
        const std::string key(trim(line.substr(0, equals)));
        const std::string value(trim(line.substr(equals + 1)));
        // Duplicate keys are found case-insensitively by a linear search over the fields kept so
        // far.
        for (const auto& [k, v] : mark.fields) {
            if (equalsNoCase(k, key)) {
                return notAMark("the key " + key + " appears twice");
            }
        }
        // Every field is kept in order, unknown keys included; the known keys are also copied into
        // their named members below.
        mark.fields.emplace_back(key, value);
        if (equalsNoCase(key, "ZoneId")) {
            // One to nine digits only, so std::stoi cannot overflow an int; "3" gives 3, while
            // "-1" or "3x" is refused.
            if (value.empty() || value.size() > 9 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; })) {
                return notAMark("ZoneId is not a number");
            }
            mark.zoneId = std::stoi(value);
        } else if (equalsNoCase(key, "ReferrerUrl")) {
            mark.referrerUrl = value;
        } else if (equalsNoCase(key, "HostUrl")) {
            mark.hostUrl = value;
        } else if (equalsNoCase(key, "LastWriterPackageFamilyName")) {
            mark.lastWriterPackageFamilyName = value;
        } else if (equalsNoCase(key, "AppZoneId")) {
            mark.appZoneId = value;
        }
    }
    if (!sawSection) {
        return notAMark("no [ZoneTransfer] section");
    }
    // A parsed ZoneId is never negative, so a negative value here means no ZoneId line set it.
    if (mark.zoneId < 0) {
        return notAMark("no ZoneId");
    }
    // This is the only path that sets isMark.
    mark.isMark = true;
    mark.zoneName = zoneName(mark.zoneId);
    return mark;
}

} // namespace tarnwick
