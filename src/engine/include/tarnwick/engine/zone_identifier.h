// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The download mark Windows leaves in a "Zone.Identifier" stream: an INI-style
// "[ZoneTransfer]" section with ZoneId and, from newer browsers, ReferrerUrl,
// HostUrl and others. A stream is taken as a mark only when it has exactly
// that shape: small, text, one [ZoneTransfer] section of key=value lines with
// a numeric ZoneId. Anything else under the name is reported as not a mark
// (with the reason), since a hidden payload can borrow the harmless name.
//
// Nothing here fails or throws; the parse works on bytes already read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// Marks are a few hundred bytes; anything larger is not one.
inline constexpr std::size_t zoneMarkMaxBytes = 16 * 1024;

struct ZoneMark {
    bool isMark = false;
    std::string problem; // why it is not a mark, in plain words; empty for a mark
    int zoneId = -1;
    std::string zoneName; // "Internet", ...
    // Every key of the section in file order, values as written (UTF-8),
    // ZoneId included; the named ones below are copies for convenience.
    std::vector<std::pair<std::string, std::string>> fields;
    std::string referrerUrl;
    std::string hostUrl;
    std::string lastWriterPackageFamilyName;
    std::string appZoneId;
};

// Whether a stream name is the mark's ("Zone.Identifier", any case).
bool isZoneIdentifierName(std::u16string_view streamName);

// Parses the whole content of a Zone.Identifier stream.
ZoneMark parseZoneIdentifier(std::span<const std::uint8_t> content);

// "My Computer", "Local intranet", "Trusted sites", "Internet", "Restricted
// sites" for 0 to 4; "Unknown zone" otherwise.
std::string zoneName(int zoneId);

} // namespace tarnwick
