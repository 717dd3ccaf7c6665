// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/record_facts_text.h"

#include <cstdio>

namespace tarnwick {

using platform::FileRecordFacts;
using platform::RecordTimes;
using platform::StreamRecordFacts;

namespace {

// Ticks of 100 ns: ten million per second.
constexpr std::uint64_t ticksPerSecond = 10'000'000;
constexpr std::uint64_t unixEpochTicks = 116'444'736'000'000'000ull; // 1970 in 1601 ticks

// Days since 1970-01-01 to a proleptic Gregorian date (Hinnant's algorithm).
void civilFromDays(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
    days += 719468;
    // Subtracting 146096 first makes the division round towards minus infinity, so negative day
    // counts fall into the earlier era.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // The computed year runs from March (mp 0 gives m 3), so January and February get 1 added to y
    // below.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = std::int64_t(yoe) + era * 400 + (m <= 2);
}

// Yields the JSON literals, which the CSV also uses as its values.
const char* boolText(bool b) {
    return b ? "true" : "false";
}

// Adds no escaping; its callers here pass only hex tags and ISO times.
std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Eight uppercase hex digits after 0x, e.g. 31 becomes 0x0000001F.
std::string tagText(std::uint32_t tag) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", tag);
    return buffer;
}

// Whole seconds since 1970, rounded down; any time at or before 1970 gives "0". Example:
// 15,000,000 ticks past the epoch give "1".
std::string unixSeconds(std::uint64_t fileTime) {
    return fileTime <= unixEpochTicks
               ? "0"
               : std::to_string((fileTime - unixEpochTicks) / ticksPerSecond);
}

// The Sleuth Kit's mode: every permission, less read for a read-only file
// and write for a hidden one; UID and GID are 0 (NTFS has owners by SID).
std::string modeText(const FileRecordFacts& facts) {
    // Example: a read-only file that is not hidden gives r/r-wx-wx-wx; a hidden folder that is not
    // read-only gives d/dr-xr-xr-x.
    const bool readOnly = facts.attributes & platform::attr::ReadOnly;
    const bool hidden = facts.attributes & platform::attr::Hidden;
    std::string perms;
    for (int i = 0; i < 3; ++i) {
        perms += readOnly ? '-' : 'r';
        perms += hidden ? '-' : 'w';
        perms += 'x';
    }
    return facts.isDirectory ? "d/d" + perms : "r/r" + perms;
}

} // namespace

// Splits the ticks into whole days, a second of the day and a seven-digit fraction. Example:
// exactly unixEpochTicks is 134774 days, so days becomes 0 and the result is
// 1970-01-01T00:00:00.0000000Z.
std::string isoFileTime(std::uint64_t fileTime) {
    // 1601-01-01 lies 134774 days before 1970-01-01.
    const std::uint64_t seconds = fileTime / ticksPerSecond;
    const std::int64_t days = std::int64_t(seconds / 86400) - 134774;
    const unsigned secondOfDay = unsigned(seconds % 86400);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u.%07lluZ",
                  static_cast<long long>(y), m, d, secondOfDay / 3600, secondOfDay / 60 % 60,
                  secondOfDay % 60, static_cast<unsigned long long>(fileTime % ticksPerSecond));
    return buffer;
}

// Null whenever the record's facts are not known, without consulting the stream lookup.
const StreamRecordFacts* streamFactsOf(const FileRecordFacts& facts, std::u16string_view stream) {
    return facts.known ? facts.stream(stream) : nullptr;
}

namespace {

// fileName picks which of the record's two time sets is read, and field picks the time within it
// through a member pointer.
struct TimeField {
    const char* name;
    bool fileName;
    std::uint64_t RecordTimes::*field;
};
// The table's order fixes both the JSON member order and the CSV column order, since every writer
// below walks it.
constexpr TimeField timeFields[] = {
    {"si_created", false, &RecordTimes::created}, {"si_modified", false, &RecordTimes::modified},
    {"si_changed", false, &RecordTimes::changed}, {"si_accessed", false, &RecordTimes::accessed},
    {"fn_created", true, &RecordTimes::created},  {"fn_modified", true, &RecordTimes::modified},
    {"fn_changed", true, &RecordTimes::changed},  {"fn_accessed", true, &RecordTimes::accessed},
};

// Empty when unknown.
std::string timeValue(const FileRecordFacts& facts, const TimeField& f) {
    const RecordTimes& times = f.fileName ? facts.fileName : facts.standard;
    return facts.known && times.known ? isoFileTime(times.*(f.field)) : std::string();
}

} // namespace

// Each member starts with a comma, so the result is appended after members the caller has already
// written; unknown facts give null for every member.
std::string fileFactsJsonMembers(const FileRecordFacts& facts) {
    std::string out;
    if (!facts.known) {
        out = ",\"hidden\":null,\"system\":null,\"reparse_tag\":null";
    } else {
        out = std::string(",\"hidden\":") + boolText(facts.attributes & platform::attr::Hidden) +
              ",\"system\":" + boolText(facts.attributes & platform::attr::System) +
              ",\"reparse_tag\":" + (facts.reparseTag ? quoted(tagText(facts.reparseTag)) : "null");
    }
    for (const TimeField& f : timeFields) {
        const std::string value = timeValue(facts, f);
        out += ",\"" + std::string(f.name) + "\":" + (value.empty() ? "null" : quoted(value));
    }
    // Null unless the facts and both time sets are known, as the comparison needs both.
    out += ",\"si_before_fn\":";
    out += facts.known && facts.standard.known && facts.fileName.known
               ? boolText(facts.createdBeforeName())
               : "null";
    return out;
}

// A null stream gives the same six members, all null, so the object keeps its shape.
std::string streamFactsJsonMembers(const StreamRecordFacts* s) {
    if (!s) {
        return ",\"attribute_id\":null,\"resident\":null,\"allocated\":null,\"sparse\":null,"
               "\"compressed\":null,\"encrypted\":null";
    }
    return ",\"attribute_id\":" + std::to_string(s->attributeId) +
           ",\"resident\":" + boolText(s->resident) +
           ",\"allocated\":" + std::to_string(s->allocated) + ",\"sparse\":" + boolText(s->sparse) +
           ",\"compressed\":" + boolText(s->compressed) +
           ",\"encrypted\":" + boolText(s->encrypted);
}

const std::vector<std::string>& recordFactsCsvColumns() {
    // Built once: 6 stream, 3 file, 8 time and 1 comparison column, 18 in all, matching
    // recordFactsCsvValues in count and order.
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> c = {"attribute_id", "resident",   "allocated",
                                      "sparse",       "compressed", "encrypted",
                                      "hidden",       "system",     "reparse_tag"};
        for (const TimeField& f : timeFields) {
            c.push_back(f.name);
        }
        c.push_back("si_before_fn");
        return c;
    }();
    return columns;
}

// Unknown values are empty strings rather than null, and the reparse tag is not quoted, unlike the
// JSON form.
std::vector<std::string> recordFactsCsvValues(const FileRecordFacts& facts,
                                              const StreamRecordFacts* s) {
    std::vector<std::string> v;
    if (s) {
        v = {std::to_string(s->attributeId), boolText(s->resident),
             std::to_string(s->allocated),   boolText(s->sparse),
             boolText(s->compressed),        boolText(s->encrypted)};
    } else {
        // Keeps the six stream columns present, so later values stay under their headings.
        v.assign(6, "");
    }
    if (facts.known) {
        v.push_back(boolText(facts.attributes & platform::attr::Hidden));
        v.push_back(boolText(facts.attributes & platform::attr::System));
        v.push_back(facts.reparseTag ? tagText(facts.reparseTag) : "");
    } else {
        v.insert(v.end(), 3, "");
    }
    for (const TimeField& f : timeFields) {
        v.push_back(timeValue(facts, f));
    }
    v.push_back(facts.known && facts.standard.known && facts.fileName.known
                    ? boolText(facts.createdBeforeName())
                    : "");
    return v;
}

// One line of The Sleuth Kit's body file: hash, name, reference, mode, UID, GID, size, then the
// accessed, modified, changed and created times from the standard set only. Unknown facts give an
// empty string, so nothing is written.
std::string bodyfileLine(std::string_view name, const FileRecordFacts& facts,
                         const StreamRecordFacts& stream) {
    if (!facts.known) {
        return {};
    }
    const RecordTimes& t = facts.standard;
    // Appended field by field: GCC 12 warns falsely (-Wrestrict) on a
    // literal joined to a temporary string.
    std::string line = "0|";
    line += name;
    const auto field = [&line](const std::string& value) {
        line += '|';
        line += value;
    };
    // Only the low 48 bits of the reference are printed; example: 0x0005000000000023 becomes 35,
    // followed by -128- and the stream's attribute id.
    field(std::to_string(facts.reference & 0xFFFFFFFFFFFFull) + "-128-" +
          std::to_string(stream.attributeId));
    field(modeText(facts));
    field("0");
    field("0");
    // The size field comes from the stream's facts, not the file's.
    field(std::to_string(stream.size));
    field(unixSeconds(t.accessed));
    field(unixSeconds(t.modified));
    field(unixSeconds(t.changed));
    field(unixSeconds(t.created));
    // Each call returns one whole line ending in its newline.
    line += '\n';
    return line;
}

} // namespace tarnwick
