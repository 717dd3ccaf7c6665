// SPDX-License-Identifier: GPL-3.0-or-later
#include "history_verb.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "output.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/change_journal.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {

namespace {

using platform::JournalRecord;
namespace reason = platform::usn_reason;

// The low 48 bits of a reference are the record number and the high 16 bits the sequence.
// 0x0003000000001234 splits into record 4660, sequence 3, written "4660-3".
constexpr std::uint64_t recordMask = 0xFFFFFFFFFFFFull;

// The system's names for the reason bits, without their common prefix.
const std::pair<std::uint32_t, const char*> reasonTable[] = {
    {0x00000001, "DATA_OVERWRITE"},
    {0x00000002, "DATA_EXTEND"},
    {0x00000004, "DATA_TRUNCATION"},
    {0x00000010, "NAMED_DATA_OVERWRITE"},
    {0x00000020, "NAMED_DATA_EXTEND"},
    {0x00000040, "NAMED_DATA_TRUNCATION"},
    {0x00000100, "FILE_CREATE"},
    {0x00000200, "FILE_DELETE"},
    {0x00000400, "EA_CHANGE"},
    {0x00000800, "SECURITY_CHANGE"},
    {0x00001000, "RENAME_OLD_NAME"},
    {0x00002000, "RENAME_NEW_NAME"},
    {0x00004000, "INDEXABLE_CHANGE"},
    {0x00008000, "BASIC_INFO_CHANGE"},
    {0x00010000, "HARD_LINK_CHANGE"},
    {0x00020000, "COMPRESSION_CHANGE"},
    {0x00040000, "ENCRYPTION_CHANGE"},
    {0x00080000, "OBJECT_ID_CHANGE"},
    {0x00100000, "REPARSE_POINT_CHANGE"},
    {0x00200000, "STREAM_CHANGE"},
    {0x00400000, "TRANSACTED_CHANGE"},
    {0x00800000, "INTEGRITY_CHANGE"},
    {0x01000000, "DESIRED_STORAGE_CLASS_CHANGE"},
    {0x80000000, "CLOSE"},
};

// The separator only goes between items, so an empty list gives "" and a single item is returned
// alone.
std::string joined(const std::vector<std::string>& items, const char* between) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : between) + item;
    }
    return text;
}

// A reference as the scan writes it; a journal record's reference always
// carries its sequence number, 0 included.
std::string journalReference(std::uint64_t reference) {
    return std::to_string(reference & recordMask) + "-" + std::to_string(reference >> 48);
}

// The JSON reasons array is assembled by hand. Its entries are table names or hex text, which need
// no escaping. The file name goes through jsonString.
std::string recordLine(const Session& session, const JournalRecord& r, bool json) {
    const auto names = reasonNames(r.reasons);
    if (json) {
        std::string reasons;
        for (const auto& name : names) {
            reasons += (reasons.empty() ? "\"" : ",\"") + name + "\"";
        }
        return "{\"usn\":" + std::to_string(r.usn) + ",\"time\":\"" + isoTime(r.time) +
               "\",\"reasons\":[" + reasons + "],\"reference\":\"" + journalReference(r.reference) +
               "\",\"parent\":\"" + journalReference(r.parent) +
               "\",\"name\":" + jsonString(r.name) + "}\n";
    }
    return std::to_string(r.usn) + "\t" + isoTime(r.time) + "\t" + joined(names, "|") + "\t" +
           journalReference(r.reference) + "\t" + journalReference(r.parent) + "\t" +
           session.plain(r.name) + session.recordEnd();
}

// Whether the record names the file wanted: by record number, and by
// sequence number too where the volume gives one.
bool sameFile(std::uint64_t wanted, std::uint64_t reference) {
    // A wanted sequence of 0 matches any sequence of that record, so 4660-0 matches both 4660-3
    // and 4660-7, while 4660-3 matches only 4660-3.
    if ((wanted & recordMask) != (reference & recordMask)) {
        return false;
    }
    return (wanted >> 48) == 0 || (wanted >> 48) == (reference >> 48);
}

// The stream name is compared case-insensitively in ASCII. When enumeration yields no streams, the
// answer is false.
bool hasZoneIdentifier(const std::u16string& path) {
    TADSObjectArray streams;
    TFileADS(path).EnumStreams(streams);
    for (const auto& s : streams) {
        if (platform::asciiLower(s.Name) == u"zone.identifier") {
            return true;
        }
    }
    return false;
}

} // namespace

const char* const historyUsage =
    "Usage: tarnwick-cli history [OPTION]... SOURCE [PATH]\n"
    "Lists the records of the volume's change journal ($Extend\\$UsnJrnl:$J) in the\n"
    "order the system wrote them, for the whole volume or the one file or folder\n"
    "PATH names (C:\\dir\\file or C:#RECORD-SEQUENCE; a bare D: is the whole of\n"
    "D:, such as a shadow copy): USN, time (UTC), reasons,\n"
    "the file's reference, its folder's reference and its name, tab-separated.\n"
    "\n"
    "  --json             JSON Lines {\"usn\":...,\"time\":...,\"reasons\":[...],\n"
    "                     \"reference\":\"RECORD-SEQUENCE\",\"parent\":...,\"name\":...}\n"
    "  --streams          only records whose reasons touch named streams\n"
    "                     (NAMED_DATA_EXTEND, _OVERWRITE, _TRUNCATION, STREAM_CHANGE)\n"
    "  --removed-marks    files that still exist without a Zone.Identifier stream\n"
    "                     although the journal shows a named stream truncated or\n"
    "                     removed: the sign of a download being unblocked. One line\n"
    "                     per file: its path, reference and last such record\n"
    "  -0, --null         each record ended by NUL, names exactly\n"
    "\n"
    "Bytes of the journal that hold no record are named on standard error, with\n"
    "their offset, and the exit status is 1.\n";

std::vector<OptionSpec> historyOptions() {
    return {{"--json", "", false},
            {"--streams", "", false},
            {"--removed-marks", "", false},
            {"--null", "-0", false}};
}

// fileTime counts 100 ns ticks, 10,000,000 to a second. Days are counted from a March-based year,
// so that leap days fall last. era is a 400-year block of 146097 days, and 719468 shifts day 0 to
// that calendar's start. For unsigned input, z is at least 584694, so the negative branch of era
// is never taken. Example: 116444736000000000 gives days 0, z 719468, era 4, doe 135080, yoe 369,
// doy 306, mp 10, d 1 and m 1. The year 1969 is raised to 1970 because m is at most 2, and the
// time is midnight.
std::string isoTime(std::uint64_t fileTime) {
    const std::uint64_t ticks = fileTime % 10000000;
    const std::uint64_t seconds = fileTime / 10000000;
    // Days from 1601-01-01 to 1970-01-01, then the civil date of a day count.
    const std::int64_t days = std::int64_t(seconds / 86400) - 134774;
    const std::uint64_t inDay = seconds % 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = std::uint64_t(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = std::int64_t(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t m = mp < 10 ? mp + 3 : mp - 9;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02llu-%02lluT%02llu:%02llu:%02llu.%07lluZ",
                  static_cast<long long>(y + (m <= 2 ? 1 : 0)), static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(d), static_cast<unsigned long long>(inDay / 3600),
                  static_cast<unsigned long long>(inDay / 60 % 60),
                  static_cast<unsigned long long>(inDay % 60),
                  static_cast<unsigned long long>(ticks));
    return text;
}

// Names come out in table order. Any bits the table lacks are gathered into one hex entry.
// 0x80000102 gives DATA_EXTEND, FILE_CREATE, CLOSE, and 0x00000008 gives "0x00000008". Zero
// reasons give an empty list.
std::vector<std::string> reasonNames(std::uint32_t reasons) {
    std::vector<std::string> names;
    std::uint32_t left = reasons;
    for (const auto& [bit, name] : reasonTable) {
        if (reasons & bit) {
            names.emplace_back(name);
            left &= ~bit;
        }
    }
    if (left != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", left);
        names.emplace_back(hex);
    }
    return names;
}

int runHistory(Session& session, const ParsedOptions& parsed) {
    const bool json = parsed.has("--json");
    const bool onlyStreams = parsed.has("--streams");
    const bool removedMarks = parsed.has("--removed-marks");
    const std::string argument = parsed.operands.size() > 1 ? parsed.operands[1] : std::string();
    // Only the exact two-character form "D:" counts as a bare letter. "D:\" is not bare and goes
    // through resolveOperand as a path.
    const bool bareLetter = argument.size() == 2 && argument[1] == ':' &&
                            std::isalpha(static_cast<unsigned char>(argument[0]));
    // This is checked before attaching, so the misuse ends with the usage status without touching
    // the source.
    if (removedMarks && !argument.empty() && !bareLetter) {
        session.error("--removed-marks looks at a whole volume; it takes a letter, no PATH");
        return exitUsage;
    }
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    std::uint64_t wanted = 0;
    // With no letter operand, the source's own volume is read.
    char16_t letter = source->letter;
    if (bareLetter) {
        // The whole of that volume (a shadow copy's, say).
        letter = char16_t(std::toupper(static_cast<unsigned char>(argument[0])));
        if (source->letters.find(letter) == std::u16string::npos) {
            session.error(argument + " is not a volume of " + parsed.operands[0] +
                          " (see the volumes verb)");
            return exitFailed;
        }
    } else if (!argument.empty()) {
        const auto operand = resolveOperand(session, *source, parsed.operands[1]);
        if (!operand) {
            return exitFailed;
        }
        // 0 doubles as the "whole volume" marker in the record filter, so a failed lookup must
        // stop here. Otherwise it would silently list every record.
        wanted = operand->reference ? operand->reference : platform::fileReferenceOf(operand->path);
        if (wanted == 0) {
            session.error(printable(operand->path) + ": " + lastErrorText());
            return exitFailed;
        }
    }
    // --removed-marks: per file, its last record that touched a named stream.
    std::map<std::uint64_t, JournalRecord> touched;
    std::vector<platform::JournalDamage> damage;
    const platform::DWORD err = platform::readChangeJournal(
        letter,
        [&](const JournalRecord& r) {
            if (wanted != 0 && !sameFile(wanted, r.reference)) {
                return true;
            }
            if (removedMarks) {
                // The map is keyed by the full reference, sequence included. A later record
                // replaces an earlier one for the same key, so each file keeps its last truncation
                // or stream change.
                if (r.reasons & (reason::NamedDataTruncation | reason::StreamChange)) {
                    touched[r.reference] = r;
                }
                // With --removed-marks nothing is printed while reading, and --streams has no
                // effect.
                return true;
            }
            if (onlyStreams && !(r.reasons & reason::NamedStreams)) {
                return true;
            }
            return session.print(recordLine(session, r, json));
        },
        damage);
    int status = exitOk;
    const std::string shownLetter = platform::toUtf8(std::u16string{letter, u':'});
    // The journal error code is set as the last error so that lastErrorText can describe it.
    if (err) {
        platform::currentPlatform().setLastError(err);
        session.error(shownLetter + " the change journal: " + lastErrorText());
        status = exitFailed;
    }
    // Each damaged span is reported separately. Reading already went on past it, so the records
    // found are still printed.
    for (const auto& d : damage) {
        session.error(shownLetter + " the change journal at offset " + std::to_string(d.offset) +
                      ": " + d.why);
        status = exitFailed;
    }
    // Files are visited in ascending reference order. The outputFailed check stands in for the
    // ignored result of print below.
    for (const auto& [reference, r] : touched) {
        if (session.outputFailed()) {
            break;
        }
        platform::Path path;
        // A file deleted or its record reused since is no unblocked download.
        if (platform::pathOfReference(letter, reference, path) != 0 || hasZoneIdentifier(path)) {
            continue;
        }
        std::string line;
        if (json) {
            line = "{\"file\":" + jsonString(path) + ",\"reference\":\"" +
                   journalReference(reference) + "\",\"usn\":" + std::to_string(r.usn) +
                   ",\"time\":\"" + isoTime(r.time) + "\",\"reasons\":[";
            // Built like recordLine's array: reason names need no escaping.
            bool first = true;
            for (const auto& name : reasonNames(r.reasons)) {
                line += (first ? "\"" : ",\"") + name + "\"";
                first = false;
            }
            line += "]}\n";
        } else {
            line = session.plain(path) + "\t" + journalReference(reference) + "\t" +
                   std::to_string(r.usn) + "\t" + isoTime(r.time) + "\t" +
                   joined(reasonNames(r.reasons), "|") + session.recordEnd();
        }
        session.print(line);
    }
    return session.finishOutput() ? status : exitFailed;
}

} // namespace tarnwick::cli
