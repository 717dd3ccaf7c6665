// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan_verb.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cctype>
#include <ostream>

#include "baseline.h"
#include "content_rules.h"
#include "hash_names.h"
#include "known_records.h"
#include "output.h"
#include "progress.h"
#include "record_facts_output.h"
#include "records.h"
#include "tarnwick/engine/known_streams_files.h"
#include "tarnwick/engine/stream_facts.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/search/find_file.h"

namespace tarnwick::cli {

const char* const scanUsage =
    "Usage: tarnwick-cli scan [OPTION]... SOURCE...\n"
    "Scans each source and prints one line per stream found: file, stream name\n"
    "and size, tab-separated, then one column per --hash digest. The totals go to\n"
    "standard error. FILE:STREAM of a line, pasted into a shell, names its stream.\n"
    "\n"
    "  --path=FOLDER      scan only this folder of the sources: C:\\Users on one\n"
    "                     source, \\Users on each, C:#RECORD-SEQUENCE by reference\n"
    "  --name=GLOB        only streams whose name matches (*, ?, [...]; any case);\n"
    "                     may be repeated, any match will do\n"
    "  --min-size=N       only streams of at least N bytes (K, M, G suffixes)\n"
    "  --max-size=N       only streams of at most N bytes\n"
    "  --kind=KIND        only streams of this kind; may be repeated or a list:\n"
    "                       exec    executable code (PE/MZ, ELF, Mach-O)\n"
    "                       script  scripts (shebang, PowerShell, VBScript, JScript,\n"
    "                               batch, HTA), whatever the stream is called\n"
    "                       mark    well-formed download marks (Zone.Identifier)\n"
    "                       any     every stream (the default)\n"
    "  --hash=LIST        add md5, sha1, sha256 or a list (md5,sha256; one read\n"
    "                     per stream); plain lines print them in that order\n"
    "  --json             JSON Lines: file, stream, size, reference (the file's MFT\n"
    "                     reference, RECORD-SEQUENCE: C:#RECORD-SEQUENCE:stream names\n"
    "                     the stream), kind, mime, description,\n"
    "                     md5/sha256 when asked, and for a Zone.Identifier stream\n"
    "                     \"zone\": the mark's keys (ZoneId, ZoneName, ReferrerUrl,\n"
    "                     HostUrl, ...) or null with \"zone_problem\"; then the\n"
    "                     record's facts: attribute_id, resident, allocated,\n"
    "                     sparse, compressed, encrypted, hidden, system,\n"
    "                     reparse_tag, si_created/modified/changed/accessed and\n"
    "                     fn_... ($STANDARD_INFORMATION and $FILE_NAME times,\n"
    "                     ISO 8601 UTC to 100 ns), si_before_fn (SI creation\n"
    "                     earlier than FN creation: times set back)\n"
    "  --csv              the same as CSV (RFC 4180, CRLF line ends) with a header\n"
    "                     line; names are raw, but UTF-8 cannot carry an unpaired\n"
    "                     surrogate: a row with one has name_form \"json\" (else\n"
    "                     \"raw\"), and its file and stream are the insides of JSON\n"
    "                     strings (\\\\ and \\udXXX); after reference come\n"
    "                     the facts --json adds, then known_name, known_class,\n"
    "                     baseline, sha1 and rules, as columns\n"
    "  --bodyfile         bodyfile 3.x lines as 'fls -m C:' writes them, one per\n"
    "                     stream (C:/dir/file:stream, RECORD-128-ID), for mactime\n"
    "  -0, --null         print each stream's path (FILE:STREAM) exactly, ended by\n"
    "                     NUL, for xargs -0\n"
    "  --ignore-safe      leave out streams with a well-known harmless name\n"
    "  --ignore-benign    leave out streams the catalogue of known streams calls\n"
    "                     benign (share/tarnwick/known-streams, with the user's\n"
    "                     ~/.config/tarnwick/known-streams); --json and --csv\n"
    "                     carry each stream's entry as \"known\": name and class\n"
    "                     (protected, mark, benign, unknown), or null\n"
    "  --baseline=REPORT  only streams new or changed (size or SHA-256) since a\n"
    "                     previous scan --json report or the window's JSON\n"
    "                     export (contents compare only where the report has\n"
    "                     sha256: make it with --hash=sha256); --json adds\n"
    "                     \"baseline\": \"new\" or \"changed\", --csv the column\n"
    "                     baseline, and the totals count the report's streams\n"
    "                     not found\n"
    "  --yara=RULES       only streams that match a rule of the YARA rules file;\n"
    "                     the names of the rules that match follow as a column\n"
    "                     (comma-separated), in --json as \"rules\" and in --csv\n"
    "                     as the column rules (space-separated)\n"
    "  --grep=REGEX       only streams whose content matches the pattern (Perl\n"
    "                     syntax; each byte is one character, Latin-1)\n"
    "  -q, --quiet        no totals and no progress line\n"
    "\n"
    "A SOURCE given twice is scanned once. A folder inside a mounted NTFS file\n"
    "system keeps its full volume path (mnt/Users scans C:\\Users).\n"
    "\n"
    "Examples:\n"
    "  Every download from a given host:\n"
    "    tarnwick-cli scan --kind=mark --json disk.img | grep "
    "'\"HostUrl\":\"https://example.com/'\n"
    "  Every executable or script hidden in a stream, with its SHA-256:\n"
    "    tarnwick-cli scan --kind=exec,script --hash=sha256 disk.img\n";

// The third member is true for options that take a value and false for plain switches.
std::vector<OptionSpec> scanOptions() {
    return {{"--path", "", true},     {"--name", "", true},    {"--min-size", "", true},
            {"--max-size", "", true}, {"--kind", "", true},    {"--hash", "", true},
            {"--json", "", false},    {"--csv", "", false},    {"--ignore-safe", "", false},
            {"--quiet", "-q", false}, {"--null", "-0", false}, {"--ignore-benign", "", false},
            {"--baseline", "", true}, {"--yara", "", true},    {"--grep", "", true},
            {"--bodyfile", "", false}};
}

namespace {

// A stream passes when any one of the name patterns matches it and its size lies within both
// bounds, inclusive. When kinds are set, it must also be of at least one of them.
struct Filters {
    std::vector<QRegularExpression> names;
    std::int64_t minSize = 0;
    std::int64_t maxSize = INT64_MAX;
    bool exec = false, script = false, mark = false; // all false: any kind
    bool anyKind() const { return !exec && !script && !mark; }
};

// Parses a byte count: a decimal number with an optional suffix that multiplies it by a power of
// two.
bool parseSize(const std::string& text, std::int64_t& size) {
    // A leading digit is required, since stoull on its own would accept leading spaces and a minus
    // sign.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        // A number beyond 64 bits makes stoull throw, and is rejected here.
        value = std::stoull(text, &used);
    } catch (...) {
        return false;
    }
    int shift = 0;
    const std::string suffix = text.substr(used);
    // Only K also has a lower-case form; "m" and "g" are rejected.
    if (suffix == "K" || suffix == "k" || suffix == "KiB") {
        shift = 10;
    } else if (suffix == "M" || suffix == "MiB") {
        shift = 20;
    } else if (suffix == "G" || suffix == "GiB") {
        shift = 30;
    } else if (!suffix.empty()) {
        return false;
    }
    // Shifting a value no larger than INT64_MAX >> shift keeps the result within int64. Example:
    // "4K" gives 4 << 10 = 4096, and "10G" gives 10737418240.
    if (value > (static_cast<unsigned long long>(INT64_MAX) >> shift)) {
        return false;
    }
    size = std::int64_t(value << shift);
    return true;
}

// What was wrong with the options, or empty.
std::string readFilters(const ParsedOptions& options, Filters& filters, HashChoice& hashes) {
    // Each glob becomes a case-insensitive regular expression; an empty glob is rejected as well.
    for (const auto& glob : options.all("--name")) {
        QRegularExpression re(
            QRegularExpression::wildcardToRegularExpression(QString::fromStdString(glob)),
            QRegularExpression::CaseInsensitiveOption);
        if (!re.isValid() || glob.empty()) {
            return "invalid pattern '" + glob + "' for --name";
        }
        filters.names.push_back(re);
    }
    // When an option is repeated, each value is parsed into the same bound, so the last one
    // counts; any invalid value fails.
    for (const char* option : {"--min-size", "--max-size"}) {
        for (const auto& value : options.all(option)) {
            std::int64_t& target =
                std::string(option) == "--min-size" ? filters.minSize : filters.maxSize;
            if (!parseSize(value, target)) {
                return "invalid size '" + value + "' for " + option;
            }
        }
    }
    // Kinds add up. "any" sets nothing, so "--kind=any,exec" still keeps only executables.
    for (const std::string& kind : options.items("--kind")) {
        if (kind == "exec") {
            filters.exec = true;
        } else if (kind == "script") {
            filters.script = true;
        } else if (kind == "mark") {
            filters.mark = true;
        } else if (kind != "any") {
            return "invalid kind '" + kind + "' for --kind (use exec, script, mark or any)";
        }
    }
    std::vector<std::string> others;
    // sha1 (or "sha-1") is taken here, and every other name goes to chooseHashes.
    for (const std::string& name : options.items("--hash")) {
        if (name == "sha1" || name == "sha-1") {
            hashes.sha1 = true;
        } else {
            others.push_back(name);
        }
    }
    if (std::string bad; !chooseHashes(others, hashes, bad)) {
        return "invalid hash '" + bad + "' for --hash (use md5, sha1, sha256 or a list)";
    }
    // The flags add up as integers: a count above one means more than one output format was
    // chosen.
    if (options.has("--json") + options.has("--csv") + options.has("--bodyfile") > 1) {
        return "--json, --csv and --bodyfile exclude each other";
    }
    if (options.has("--bodyfile") && options.has("--null")) {
        return "--null and --bodyfile exclude each other";
    }
    return {};
}

// With no --name, every name passes.
bool nameMatches(const Filters& filters, const std::u16string& name) {
    if (filters.names.empty()) {
        return true;
    }
    const QString text = QString::fromUtf16(name.data(), qsizetype(name.size()));
    return std::any_of(filters.names.begin(), filters.names.end(),
                       [&](const QRegularExpression& re) { return re.match(text).hasMatch(); });
}

// A stream passes when it matches any kind that was asked for.
bool kindMatches(const Filters& filters, const StreamFacts& facts) {
    return filters.anyKind() || (filters.exec && facts.content.isExecutable()) ||
           (filters.script && facts.content.isScript()) || (filters.mark && facts.isMark());
}

// ,"rules":[...] when rules were given.
std::string rulesJson(const ContentRules& rules, const ContentMatch& match) {
    // Without --yara there is no "rules" member, even when --grep is given.
    if (!rules.yara) {
        return {};
    }
    std::string out = ",\"rules\":[";
    for (std::size_t i = 0; i < match.rules.size(); ++i) {
        out += (i ? "," : "") + jsonString(std::string_view(match.rules[i]));
    }
    return out + "]";
}

// Joins the names with single spaces for the CSV column; no names give an empty string.
std::string spaced(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        out += (out.empty() ? "" : " ") + name;
    }
    return out;
}

// A place to scan: a whole drive ("C:") or a folder ("C:\Users").
using Target = std::u16string;

} // namespace

int runScan(Session& session, const ParsedOptions& options) {
    Filters filters;
    HashChoice hashes;
    if (const auto problem = readFilters(options, filters, hashes); !problem.empty()) {
        session.error(problem);
        return exitUsage;
    }
    const bool json = options.has("--json");
    const bool csv = options.has("--csv");
    const bool bodyfile = options.has("--bodyfile");
    RecordFactsReader recordFacts(session);
    Baseline baseline;
    const bool compare = options.has("--baseline");
    if (compare) {
        const std::string report = options.all("--baseline").back();
        if (const auto problem = baseline.load(report); !problem.empty()) {
            session.error(report + ": " + problem);
            return exitFailed;
        }
    }
    ContentRules contentRules;
    if (options.has("--yara")) {
        const std::string path = options.all("--yara").back();
        std::string problem;
        contentRules.yara = YaraRules::compile(path, problem);
        if (!contentRules.yara) {
            session.error("--yara " + path + ": " + problem);
            return exitUsage;
        }
    }
    if (options.has("--grep")) {
        const std::string pattern = options.all("--grep").back();
        contentRules.grep.emplace(QString::fromStdString(pattern));
        if (pattern.empty() || !contentRules.grep->isValid()) {
            session.error("invalid pattern '" + pattern + "' for --grep" +
                          (pattern.empty()
                               ? std::string()
                               : ": " + contentRules.grep->errorString().toStdString()));
            return exitUsage;
        }
        contentRules.grep->optimize();
    }
    // A baseline compares SHA-256, printed or not.
    HashChoice computed = hashes;
    computed.sha256 = computed.sha256 || compare;
    // The stream's content is examined only when the output or a kind filter needs it; a plain
    // listing without hashes reads no stream.
    const bool needFacts = json || csv || computed.any() || !filters.anyKind();
    hashes.classify = json || csv || filters.exec || filters.script;
    session.quiet = options.has("--quiet");
    const std::string pathOption = options.has("--path") ? options.all("--path").back() : "";

    int status = exitOk;
    std::vector<Target> targets;
    // A source that cannot be attached fails the run, and the other sources still go ahead.
    for (const auto& hostPath : options.operands) {
        const auto source = attachNtfsSource(session, hostPath);
        if (!source) {
            status = exitFailed;
            continue;
        }
        // By default the target is the source's own folder.
        std::vector<Target> wanted{source->folder};
        if (!pathOption.empty()) {
            // "C:\Users" names one folder, so every source gives the same
            // target and it is scanned once; "\Users" is taken on each source.
            const auto folder = resolveOperand(session, *source, pathOption);
            if (!folder) {
                status = exitFailed;
                continue;
            }
            wanted = {folder->path};
        } else if (source->folder.size() == 3) {
            // A whole disk: every volume it gave.
            wanted.clear();
            for (const char16_t letter : source->letters) {
                wanted.push_back(Target{letter, u':', u'\\'});
            }
        }
        for (Target target : wanted) {
            // Trailing backslashes are removed, and a root becomes two characters. Example:
            // "C:\Users\\" becomes "C:\Users" and "C:\" becomes "C:", so the same place named two
            // ways is scanned once.
            while (target.size() > 3 && target.back() == u'\\') {
                target.pop_back();
            }
            if (target.size() == 3) {
                target.pop_back(); // "C:" is the whole drive
            }
            // Duplicates are dropped and the first order is kept.
            if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
                targets.push_back(target);
            }
        }
    }
    const bool ignoreBenign = options.has("--ignore-benign");
    LoadedCatalogue catalogue;
    // The catalogue is loaded only for JSON, CSV or --ignore-benign. Its problems are reported and
    // the scan goes on without the entries concerned.
    if (json || csv || ignoreBenign) {
        catalogue = loadKnownStreams();
        for (const auto& problem : catalogue.problems) {
            session.error("known streams: " + describe(problem) + " (left out)");
        }
    }
    TStreamScanner scanner;
    scanner.IgnoreSafeStreams = options.has("--ignore-safe");
    std::int64_t found = 0;
    std::int64_t filesScanned = 0;
    Progress display(session.err(), session.progressWanted(), "", 0);
    session.setProgress(&display);
    if (csv) {
        // The record's facts follow reference; what the catalogue, a baseline
        // and the rules add comes last.
        std::string header = withFactsCsvHeader(csvHeader());
        // Inserted before the header's line end, its last two characters (CRLF), in the same
        // column order as each row below.
        header.insert(header.size() - 2, knownCsvHeader() + ",baseline,sha1,rules");
        session.print(header);
    }
    scanner.OnStreamFound = [&](const std::u16string& file, const TADSObject& stream) {
        // Once output has failed, every remaining stream is skipped.
        if (session.outputFailed()) {
            return;
        }
        // The cheap filters on size and name come first, before any content is read.
        if (stream.Size < filters.minSize || stream.Size > filters.maxSize ||
            !nameMatches(filters, stream.Name)) {
            return;
        }
        const KnownStream* known = catalogue.streams.find(stream.Name);
        // The class depends on both the catalogue entry and whether the scanner found a protected
        // reason for this stream.
        const auto knownClass =
            KnownStreams::effectiveClass(known, !scanner.FoundProtectedReason.empty());
        if (ignoreBenign && knownClass == KnownClass::Benign) {
            return;
        }
        StreamFacts facts;
        // The root comes as "C:", and is made "C:\" for reading. file itself stays "C:" in the
        // output, so that "C:" + ":name" names the stream.
        const std::u16string owner = file.size() == 2 ? file + u"\\" : file;
        if (needFacts) {
            {
                // The file's listing has already named its streams no path can carry.
                const OtherEntriesIgnored others(session, owner + u":");
                facts = examineStream(owner, stream.Name, computed);
            }
            // A stream that cannot be examined is reported and fails the run, but it still goes
            // through the filters and can be printed.
            if (!facts.error.empty()) {
                session.error(printable(TFileADS::StreamPath(owner, stream.Name)) + ": " +
                              facts.error);
                status = exitFailed;
            }
            // The kind filter can only act once the facts have been read.
            if (!kindMatches(filters, facts)) {
                return;
            }
        }
        ContentMatch content;
        // Each rule that was given must hold: YARA needs at least one matching rule and --grep a
        // match; with both given, both are needed.
        if (contentRules.any()) {
            {
                const OtherEntriesIgnored others(session, owner + u":");
                content = matchContent(contentRules, owner, stream.Name);
            }
            if (!content.error.empty()) {
                session.error(printable(TFileADS::StreamPath(owner, stream.Name)) + ": " +
                              content.error);
                status = exitFailed;
            }
            if ((contentRules.yara && content.rules.empty()) ||
                (contentRules.grep && !content.grepMatched)) {
                return;
            }
        }
        std::string ruleList; // joined by `,`
        for (const auto& rule : content.rules) {
            ruleList += (ruleList.empty() ? "" : ",") + rule;
        }
        std::string change;
        if (compare) {
            // facts.sha256 is filled here because computed forces SHA-256 whenever a baseline is
            // compared. A stream that is the same is left out.
            switch (baseline.compare(file, stream.Name, stream.Size, facts.sha256)) {
            case Baseline::Change::Same:
                return;
            case Baseline::Change::New:
                change = "new";
                break;
            case Baseline::Change::Changed:
                change = "changed";
                break;
            }
        }
        // Counts only the streams that passed every filter.
        ++found;
        std::string reference;
        if (json || csv) {
            // The finder names folders without a listing's record: asked here.
            const std::uint64_t ref =
                scanner.FoundFileReference
                    ? scanner.FoundFileReference
                    : platform::fileReferenceOf(file.size() == 2 ? file + u"\\" : file);
            reference = referenceText(ref);
        }
        std::string line;
        if (json) {
            line = jsonLine(file, stream.Name, stream.Size, reference);
            line.pop_back(); // the closing brace
            const std::string more = knownJsonMember(known, knownClass) +
                                     (change.empty() ? "" : ",\"baseline\":\"" + change + "\"") +
                                     rulesJson(contentRules, content);
            // Everything in more follows the description: catalogue entry, then baseline, then
            // rules. The record's facts are then added by withFactsJson.
            line += factsJsonMembers(facts, hashes, more) + "}\n";
            line = withFactsJson(std::move(line), recordFacts.of(owner), stream.Name);
        } else if (csv) {
            line = withFactsCsv(csvRow(file, stream.Name, stream.Size, facts, reference),
                                recordFacts.of(owner), stream.Name);
            // Inserted before the row's CRLF in the order of the header: known columns, baseline,
            // sha1, rules. sha1 stays empty unless it was read.
            line.insert(line.size() - 2, knownCsvFields(known, knownClass) + "," + change + "," +
                                             facts.sha1 + "," + csvField(spaced(content.rules)));
        } else if (bodyfile) {
            line = bodyfileLineOf(owner, stream.Name, recordFacts.of(owner));
            // No line means the stream's times could not be given.
            if (line.empty()) {
                // Left out of a timeline, so never in silence.
                if (!recordFacts.failed()) {
                    session.error(printable(TFileADS::StreamPath(owner, stream.Name)) +
                                  ": no file record to read its times from");
                }
                status = exitFailed;
            }
        } else if (session.nulEnds) {
            // Under -0 a record is the stream's path, exact, for xargs -0.
            line = session.plain(file + u":" + stream.Name) + '\0';
        } else {
            // Tab-separated columns: file, stream, size, then the hashes that were asked for in
            // md5, sha1, sha256 order, then the comma-joined rules under --yara.
            line = printable(file) + "\t" + printable(stream.Name) + "\t" +
                   std::to_string(stream.Size);
            if (hashes.md5) {
                line += "\t" + facts.md5;
            }
            if (hashes.sha1) {
                line += "\t" + facts.sha1;
            }
            if (hashes.sha256) {
                line += "\t" + facts.sha256;
            }
            if (contentRules.yara) {
                line += "\t" + ruleList;
            }
            line += "\n";
        }
        // Output that can no longer be written stops the scan; the remaining targets are skipped
        // by the check at the top of the loop.
        if (!session.print(line)) {
            scanner.Abort();
        }
    };
    if (session.progressWanted()) {
        scanner.OnProgress = [&](const std::u16string& folder, std::uint8_t percent) {
            display.show(std::to_string(percent) + "% " + printable(folder));
        };
    }
    bool aborted = false;
    for (const auto& target : targets) {
        if (session.outputFailed()) {
            break;
        }
        auto& p = platform::currentPlatform();
        // A folder is opened once before its scan to prove that it exists; backup semantics are
        // what let a folder be opened.
        if (target.size() > 2) {
            // A folder that is not there would scan nothing in silence.
            const auto handle = p.createFile(target, platform::access::GenericRead,
                                             platform::share::Read | platform::share::Write,
                                             platform::flags::BackupSemantics);
            if (handle == platform::InvalidHandle) {
                session.error(printable(target) + ": " + lastErrorText());
                status = exitFailed;
                continue;
            }
            p.closeHandle(handle);
        }
        // The scanner is reused, so each target sets one of drive and path and clears the other.
        scanner.ScanDrives = target.size() == 2 ? target.substr(0, 1) : std::u16string();
        scanner.ScanPath = target.size() == 2 ? std::u16string() : target;
        scanner.Execute();
        filesScanned += scanner.FilesScanned;
        // Once any target has been aborted, the run counts as incomplete.
        aborted = aborted || scanner.Finder().Aborted();
    }
    // The progress line is cleared before the totals are printed.
    session.setProgress(nullptr);
    display.finish();
    if (recordFacts.failed()) {
        status = exitFailed;
    }
    // If the output could not be finished, the run fails and the totals are not printed.
    if (!session.finishOutput()) {
        return exitFailed;
    }
    if (!session.quiet) {
        session.err() << "Found " << found << " item(s) containing ADS out of " << filesScanned
                      << " file(s) scanned\n";
        if (compare) {
            session.err() << baseline.unseen() << " stream(s) of the baseline not found\n";
        }
    }
    // An aborted scan is reported after the totals, which count only what was scanned.
    if (aborted) {
        session.error("the scan did not complete");
        status = exitFailed;
    }
    return status;
}

} // namespace tarnwick::cli
