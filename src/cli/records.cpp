// SPDX-License-Identifier: GPL-3.0-or-later
#include "records.h"

#include <cctype>

#include "output.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::cli {

namespace {

// Compares ASCII letters without regard to case against "zoneid", so "ZoneId" and "ZONEID" both
// match; a key of another length fails at once.
bool isZoneIdKey(const std::string& key) {
    static const std::string name = "zoneid";
    if (key.size() != name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (char(std::tolower(static_cast<unsigned char>(key[i]))) != name[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// Adds each hash only when it was chosen and has been computed, in the order md5, sha256, sha1.
std::string hashJsonMembers(const StreamFacts& facts, HashChoice hashes) {
    std::string out;
    if (hashes.md5 && !facts.md5.empty()) {
        out += ",\"md5\":\"" + facts.md5 + "\"";
    }
    if (hashes.sha256 && !facts.sha256.empty()) {
        out += ",\"sha256\":\"" + facts.sha256 + "\"";
    }
    if (hashes.sha1 && !facts.sha1.empty()) {
        out += ",\"sha1\":\"" + facts.sha1 + "\"";
    }
    return out;
}

// The members come in a fixed order: kind, mime and description, then the caller's text unchanged,
// then hashes, zone and error. The caller's text must therefore be empty or begin with a comma.
std::string factsJsonMembers(const StreamFacts& facts, HashChoice hashes, const std::string& more) {
    std::string out = ",\"kind\":" + jsonString(std::string_view(facts.kindName())) +
                      ",\"mime\":" + jsonString(std::string_view(facts.content.mime)) +
                      ",\"description\":" + jsonString(std::string_view(facts.content.description));
    out += more;
    out += hashJsonMembers(facts, hashes);
    // No zone gives no zone members at all; a zone stream that is not a valid mark gives
    // "zone":null and the reason in zone_problem.
    if (facts.zone) {
        const ZoneMark& mark = *facts.zone;
        if (mark.isMark) {
            out += ",\"zone\":{";
            bool first = true;
            for (const auto& [key, value] : mark.fields) {
                out += (first ? "" : ",") + jsonString(std::string_view(key)) + ":";
                first = false;
                // The ZoneId value is written as the parsed number rather than the raw text, and a
                // ZoneName member follows it at once inside the zone object; the key keeps its
                // original spelling.
                if (isZoneIdKey(key)) {
                    out += std::to_string(mark.zoneId) +
                           ",\"ZoneName\":" + jsonString(std::string_view(mark.zoneName));
                } else {
                    out += jsonString(std::string_view(value));
                }
            }
            out += "}";
        } else {
            out += ",\"zone\":null,\"zone_problem\":" + jsonString(std::string_view(mark.problem));
        }
    }
    if (!facts.error.empty()) {
        out += ",\"error\":" + jsonString(std::string_view(facts.error));
    }
    return out;
}

// The column order must match the fields in csvRow. There is no sha1 column, and the extra columns
// in `more` go last, before CRLF.
std::string csvHeader(const std::string& more) {
    return "file,stream,size,kind,mime,description,md5,sha256,zone_id,zone_name,referrer_url,"
           "host_url,name_form,reference" +
           more + "\r\n";
}

std::string csvRow(const std::u16string& file, const std::u16string& stream, std::int64_t size,
                   const StreamFacts& facts, const std::string& reference,
                   const std::string& more) {
    // Names go raw. UTF-8 cannot carry an unpaired surrogate, so a row with
    // one says name_form "json": its file and stream fields are then the
    // insides of JSON strings, which a JSON parser turns back into the name.
    const bool json = hasUnpairedSurrogate(file) || hasUnpairedSurrogate(stream);
    // In json form a name is the jsonString output without its outer quotes; otherwise it is plain
    // UTF-8.
    const auto name = [json](const std::u16string& text) {
        const std::string quoted = jsonString(text);
        return json ? quoted.substr(1, quoted.size() - 2) : platform::toUtf8(text);
    };
    // The four zone columns are filled only for a valid mark and are empty otherwise.
    const bool mark = facts.isMark();
    const std::string fields[] = {
        name(file),
        name(stream),
        std::to_string(size),
        facts.kindName(),
        facts.content.mime,
        facts.content.description,
        facts.md5,
        facts.sha256,
        mark ? std::to_string(facts.zone->zoneId) : std::string(),
        mark ? facts.zone->zoneName : std::string(),
        mark ? facts.zone->referrerUrl : std::string(),
        mark ? facts.zone->hostUrl : std::string(),
        json ? "json" : "raw",
        reference,
    };
    std::string line;
    // Every field passes through csvField. `more` is appended without escaping, before the CRLF.
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        line += (i == 0 ? "" : ",") + csvField(fields[i]);
    }
    return line + more + "\r\n";
}

} // namespace tarnwick::cli
