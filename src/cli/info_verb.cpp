// SPDX-License-Identifier: GPL-3.0-or-later
#include "info_verb.h"

#include <cstdio>

#include "output.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/record_facts_text.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/record_facts.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::cli {

// Help text for the verb. The tab-separated lines it describes are built by plainText, and the
// JSON members by jsonText and the shared member writers it calls, so the member list here has to
// be kept in step with them by hand.
const char* const infoUsage =
    "Usage: tarnwick-cli info [--json] SOURCE PATH\n"
    "Prints what the file record of one file or folder (C:\\dir\\file, C:\\ for the\n"
    "root, or C:#RECORD-SEQUENCE) says, also when it has no named stream: its\n"
    "reference, attributes, reparse tag, the $STANDARD_INFORMATION (si) and\n"
    "$FILE_NAME (fn) times of the name given (ISO 8601 UTC to 100 ns), whether si\n"
    "creation is earlier than fn creation (times set back), then one line per data\n"
    "stream ('' the main data): name, size, resident or non-resident, allocated\n"
    "bytes, attribute id, and sparse, compressed, encrypted when so.\n"
    "\n"
    "  --json             one JSON object: \"file\", \"reference\", \"directory\",\n"
    "                     \"hidden\", \"system\", \"reparse_tag\", \"si_created\" ...\n"
    "                     \"fn_accessed\", \"si_before_fn\" and \"streams\": objects\n"
    "                     with \"stream\", \"size\", \"attribute_id\", \"resident\",\n"
    "                     \"allocated\", \"sparse\", \"compressed\", \"encrypted\"\n";

namespace {

// Joins the names of the set flags with commas, in the fixed order sparse, compressed, encrypted,
// and gives "-" when none is set so the stream line's last column is never empty; sparse plus
// encrypted gives "sparse,encrypted".
std::string flagsText(const platform::StreamRecordFacts& s) {
    std::string out;
    for (const auto& [on, name] :
         {std::pair{s.sparse, "sparse"}, std::pair{s.compressed, "compressed"},
          std::pair{s.encrypted, "encrypted"}}) {
        if (on) {
            // The comma goes in only once a name is already there, so the text never starts with
            // one.
            out += (out.empty() ? "" : ",") + std::string(name);
        }
    }
    return out.empty() ? "-" : out;
}

// Joins the names of the attribute bits in table order, the same way as flagsText; bits not in the
// table are left out, so Hidden|System|Archive gives "hidden,system,archive" and no known bit
// gives "-".
std::string attributesText(platform::DWORD attributes) {
    static const std::pair<platform::DWORD, const char*> names[] = {
        {platform::attr::ReadOnly, "readonly"},
        {platform::attr::Hidden, "hidden"},
        {platform::attr::System, "system"},
        {platform::attr::Archive, "archive"},
        {platform::attr::Temporary, "temporary"},
        {platform::attr::SparseFile, "sparse"},
        {platform::attr::ReparsePoint, "reparse"},
        {platform::attr::Compressed, "compressed"},
        {0x4000, "encrypted"}};
    std::string out;
    for (const auto& [bit, name] : names) {
        if (attributes & bit) {
            out += (out.empty() ? "" : ",") + std::string(name);
        }
    }
    return out.empty() ? "-" : out;
}

// Builds one "name<TAB>value" line per fact in a fixed order: file, reference, type, attributes,
// reparse_tag when set, the si_ times, the fn_ times, si_before_fn, then one line per data stream.
std::string plainText(const std::u16string& shown, const platform::FileRecordFacts& facts) {
    std::string out = "file\t" + printable(shown) + "\n";
    out += "reference\t" + referenceText(facts.reference) + "\n";
    out += std::string("type\t") + (facts.isDirectory ? "folder" : "file") + "\n";
    out += "attributes\t" + attributesText(facts.attributes) + "\n";
    // A zero tag prints no reparse_tag line at all.
    if (facts.reparseTag != 0) {
        char tag[16];
        // %08X pads the 32-bit tag to eight hex digits, so "0x" plus eight digits plus the
        // terminator fits in the 16-byte buffer.
        std::snprintf(tag, sizeof tag, "0x%08X", facts.reparseTag);
        out += std::string("reparse_tag\t") + tag + "\n";
    }
    // Appends four lines (created, modified, changed, accessed) for one set of times under the
    // given prefix, and nothing for a set whose known flag is false.
    const auto times = [&](const char* prefix, const platform::RecordTimes& t) {
        if (!t.known) {
            return;
        }
        const std::pair<const char*, std::uint64_t> rows[] = {{"created", t.created},
                                                              {"modified", t.modified},
                                                              {"changed", t.changed},
                                                              {"accessed", t.accessed}};
        for (const auto& [name, value] : rows) {
            out += std::string(prefix) + name + "\t" + isoFileTime(value) + "\n";
        }
    };
    times("si_", facts.standard);
    times("fn_", facts.fileName);
    // The comparison line appears only when both sets of times are known; with either one unknown
    // there is no line, rather than a "no".
    if (facts.standard.known && facts.fileName.known) {
        out += std::string("si_before_fn\t") + (facts.createdBeforeName() ? "yes" : "no") + "\n";
    }
    for (const auto& s : facts.streams) {
        // The main data stream has an empty name and is printed as '' so the column is not blank.
        // The columns are name, size, residency, allocated bytes, attribute id and flags.
        out += "stream\t" + (s.name.empty() ? std::string("''") : printable(s.name)) + "\t" +
               std::to_string(s.size) + "\t" + (s.resident ? "resident" : "non-resident") + "\t" +
               std::to_string(s.allocated) + "\t" + std::to_string(s.attributeId) + "\t" +
               flagsText(s) + "\n";
    }
    return out;
}

// Builds one JSON object on one line. The members from fileFactsJsonMembers and
// streamFactsJsonMembers are concatenated straight after other values, so for valid JSON they must
// begin with a comma or be empty.
std::string jsonText(const std::u16string& shown, const platform::FileRecordFacts& facts) {
    std::string out = "{\"file\":" + jsonString(shown) + ",\"reference\":\"" +
                      referenceText(facts.reference) +
                      "\",\"directory\":" + (facts.isDirectory ? "true" : "false") +
                      fileFactsJsonMembers(facts) + ",\"streams\":[";
    for (std::size_t i = 0; i < facts.streams.size(); ++i) {
        const auto& s = facts.streams[i];
        // Only the first stream object goes in without a leading comma.
        out += (i ? ",{" : "{") + std::string("\"stream\":") + jsonString(s.name) +
               ",\"size\":" + std::to_string(s.size) + streamFactsJsonMembers(&s) + "}";
    }
    return out + "]}\n";
}

} // namespace

// operands[0] names the source and operands[1] the path; both must be present when this is called.
// An empty result from either lookup ends the verb with exitFailed and no further message here.
int runInfo(Session& session, const ParsedOptions& parsed) {
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    const auto operand = resolveOperand(session, *source, parsed.operands[1]);
    if (!operand) {
        return exitFailed;
    }
    const std::u16string& path = operand->path;
    // No name in a file's path holds ':'.
    if (path.find(u':', 2) != std::u16string::npos) {
        session.error(printable(path) + ": a stream path; info describes a file or folder");
        return exitFailed;
    }
    platform::FileRecordFacts facts;
    // A non-zero result is a platform error code; it is stored as the last error so that
    // lastErrorText can describe it.
    if (const platform::DWORD err = platform::fileRecordFactsOf(path, facts)) {
        platform::currentPlatform().setLastError(err);
        session.error(printable(path) + ": " + lastErrorText());
        return exitFailed;
    }
    std::u16string shown = path;
    // Drops one trailing backslash from the name shown, except from a three-character root such as
    // "C:\", which keeps it: "C:\dir\" is shown as "C:\dir".
    if (shown.size() > 3 && shown.back() == u'\\') {
        shown.pop_back();
    }
    session.print(parsed.has("--json") ? jsonText(shown, facts) : plainText(shown, facts));
    // A false result from finishOutput turns into exitFailed, so a failed write of the output
    // fails the verb.
    return session.finishOutput() ? exitOk : exitFailed;
}

} // namespace tarnwick::cli
