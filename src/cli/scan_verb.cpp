// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan_verb.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cctype>
#include <ostream>

#include "hash_names.h"
#include "output.h"
#include "progress.h"
#include "records.h"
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
    "  --hash=LIST        add md5, sha256 or md5,sha256 (one read per stream)\n"
    "  --json             JSON Lines: file, stream, size, reference (the file's MFT\n"
    "                     reference, RECORD-SEQUENCE: C:#RECORD-SEQUENCE:stream names\n"
    "                     the stream), kind, mime, description,\n"
    "                     md5/sha256 when asked, and for a Zone.Identifier stream\n"
    "                     \"zone\": the mark's keys (ZoneId, ZoneName, ReferrerUrl,\n"
    "                     HostUrl, ...) or null with \"zone_problem\"\n"
    "  --csv              the same as CSV (RFC 4180, CRLF line ends) with a header\n"
    "                     line; names are raw, but UTF-8 cannot carry an unpaired\n"
    "                     surrogate: a row with one has name_form \"json\" (else\n"
    "                     \"raw\"), and its file and stream are the insides of JSON\n"
    "                     strings (\\\\ and \\udXXX); the last column is reference\n"
    "  -0, --null         print each stream's path (FILE:STREAM) exactly, ended by\n"
    "                     NUL, for xargs -0\n"
    "  --ignore-safe      leave out streams with a well-known harmless name\n"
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

std::vector<OptionSpec> scanOptions() {
    return {{"--path", "", true},     {"--name", "", true},   {"--min-size", "", true},
            {"--max-size", "", true}, {"--kind", "", true},   {"--hash", "", true},
            {"--json", "", false},    {"--csv", "", false},   {"--ignore-safe", "", false},
            {"--quiet", "-q", false}, {"--null", "-0", false}};
}

namespace {

struct Filters {
    std::vector<QRegularExpression> names;
    std::int64_t minSize = 0;
    std::int64_t maxSize = INT64_MAX;
    bool exec = false, script = false, mark = false; // all false: any kind
    bool anyKind() const { return !exec && !script && !mark; }
};

bool parseSize(const std::string& text, std::int64_t& size) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (...) {
        return false;
    }
    int shift = 0;
    const std::string suffix = text.substr(used);
    if (suffix == "K" || suffix == "k" || suffix == "KiB") {
        shift = 10;
    } else if (suffix == "M" || suffix == "MiB") {
        shift = 20;
    } else if (suffix == "G" || suffix == "GiB") {
        shift = 30;
    } else if (!suffix.empty()) {
        return false;
    }
    if (value > (static_cast<unsigned long long>(INT64_MAX) >> shift)) {
        return false;
    }
    size = std::int64_t(value << shift);
    return true;
}

// What was wrong with the options, or empty.
std::string readFilters(const ParsedOptions& options, Filters& filters, HashChoice& hashes) {
    for (const auto& glob : options.all("--name")) {
        QRegularExpression re(
            QRegularExpression::wildcardToRegularExpression(QString::fromStdString(glob)),
            QRegularExpression::CaseInsensitiveOption);
        if (!re.isValid() || glob.empty()) {
            return "invalid pattern '" + glob + "' for --name";
        }
        filters.names.push_back(re);
    }
    for (const char* option : {"--min-size", "--max-size"}) {
        for (const auto& value : options.all(option)) {
            std::int64_t& target =
                std::string(option) == "--min-size" ? filters.minSize : filters.maxSize;
            if (!parseSize(value, target)) {
                return "invalid size '" + value + "' for " + option;
            }
        }
    }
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
    if (std::string bad; !chooseHashes(options.items("--hash"), hashes, bad)) {
        return "invalid hash '" + bad + "' for --hash (use md5, sha256 or md5,sha256)";
    }
    if (options.has("--json") && options.has("--csv")) {
        return "--json and --csv exclude each other";
    }
    return {};
}

bool nameMatches(const Filters& filters, const std::u16string& name) {
    if (filters.names.empty()) {
        return true;
    }
    const QString text = QString::fromUtf16(name.data(), qsizetype(name.size()));
    return std::any_of(filters.names.begin(), filters.names.end(),
                       [&](const QRegularExpression& re) { return re.match(text).hasMatch(); });
}

bool kindMatches(const Filters& filters, const StreamFacts& facts) {
    return filters.anyKind() || (filters.exec && facts.content.isExecutable()) ||
           (filters.script && facts.content.isScript()) || (filters.mark && facts.isMark());
}

// A place to scan: a whole drive ("C:") or a folder ("C:\Users").
using Target = std::u16string;

// "C:\" and "C:\dir\" as "C:" and "C:\dir".
Target normalTarget(Target target) {
    while (target.size() > 3 && target.back() == u'\\') {
        target.pop_back();
    }
    if (target.size() == 3) {
        target.pop_back(); // "C:" is the whole drive
    }
    return target;
}

// The places the operands name (each source attached) and --path narrows,
// each once; a source that cannot be attached or a --path it lacks is named
// and makes the status a failure.
std::vector<Target> gatherTargets(Session& session, const ParsedOptions& options, int& status) {
    const std::string pathOption = options.has("--path") ? options.all("--path").back() : "";
    std::vector<Target> targets;
    for (const auto& hostPath : options.operands) {
        const auto source = attachNtfsSource(session, hostPath);
        if (!source) {
            status = exitFailed;
            continue;
        }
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
        for (const Target& target : wanted) {
            const Target normal = normalTarget(target);
            if (std::find(targets.begin(), targets.end(), normal) == targets.end()) {
                targets.push_back(normal);
            }
        }
    }
    return targets;
}

// How the found streams are printed.
struct OutputForm {
    bool json = false;
    bool csv = false;
    HashChoice hashes;
};

// One found stream's record in the form asked for.
std::string streamRecord(Session& session, const OutputForm& form, const std::u16string& file,
                         const TADSObject& stream, const StreamFacts& facts,
                         const std::string& reference) {
    if (form.json) {
        std::string line = jsonLine(file, stream.Name, stream.Size, reference);
        line.pop_back(); // the closing brace
        return line + factsJsonMembers(facts, form.hashes) + "}\n";
    }
    if (form.csv) {
        return csvRow(file, stream.Name, stream.Size, facts, reference);
    }
    if (session.nulEnds) {
        // Under -0 a record is the stream's path, exact, for xargs -0.
        return session.plain(file + u":" + stream.Name) + '\0';
    }
    std::string line =
        printable(file) + "\t" + printable(stream.Name) + "\t" + std::to_string(stream.Size);
    if (form.hashes.md5) {
        line += "\t" + facts.md5;
    }
    if (form.hashes.sha256) {
        line += "\t" + facts.sha256;
    }
    return line + "\n";
}

// Whether a target can be scanned: a folder that is not there would scan
// nothing in silence, so it is named.
bool targetOpens(Session& session, const Target& target) {
    if (target.size() <= 2) {
        return true;
    }
    auto& p = platform::currentPlatform();
    const auto handle = p.createFile(target, platform::access::GenericRead,
                                     platform::share::Read | platform::share::Write,
                                     platform::flags::BackupSemantics);
    if (handle == platform::InvalidHandle) {
        session.error(printable(target) + ": " + lastErrorText());
        return false;
    }
    p.closeHandle(handle);
    return true;
}

} // namespace

int runScan(Session& session, const ParsedOptions& options) {
    Filters filters;
    OutputForm form;
    if (const auto problem = readFilters(options, filters, form.hashes); !problem.empty()) {
        session.error(problem);
        return exitUsage;
    }
    form.json = options.has("--json");
    form.csv = options.has("--csv");
    const bool needFacts = form.json || form.csv || form.hashes.any() || !filters.anyKind();
    form.hashes.classify = form.json || form.csv || filters.exec || filters.script;
    session.quiet = options.has("--quiet");

    int status = exitOk;
    const std::vector<Target> targets = gatherTargets(session, options, status);
    TStreamScanner scanner;
    scanner.IgnoreSafeStreams = options.has("--ignore-safe");
    std::int64_t found = 0;
    std::int64_t filesScanned = 0;
    Progress display(session.err(), session.progressWanted(), "", 0);
    session.setProgress(&display);
    if (form.csv) {
        session.print(csvHeader());
    }
    scanner.OnStreamFound = [&](const std::u16string& file, const TADSObject& stream) {
        if (session.outputFailed()) {
            return;
        }
        if (stream.Size < filters.minSize || stream.Size > filters.maxSize ||
            !nameMatches(filters, stream.Name)) {
            return;
        }
        const std::u16string owner = file.size() == 2 ? file + u"\\" : file;
        StreamFacts facts;
        if (needFacts) {
            {
                // The file's listing has already named its streams no path can carry.
                const OtherEntriesIgnored others(session, owner + u":");
                facts = examineStream(owner, stream.Name, form.hashes);
            }
            if (!facts.error.empty()) {
                session.error(printable(TFileADS::StreamPath(owner, stream.Name)) + ": " +
                              facts.error);
                status = exitFailed;
            }
            if (!kindMatches(filters, facts)) {
                return;
            }
        }
        ++found;
        std::string reference;
        if (form.json || form.csv) {
            // The finder names folders without a listing's record: asked here.
            reference =
                referenceText(scanner.FoundFileReference ? scanner.FoundFileReference
                                                         : platform::fileReferenceOf(owner));
        }
        if (!session.print(streamRecord(session, form, file, stream, facts, reference))) {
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
        if (!targetOpens(session, target)) {
            status = exitFailed;
            continue;
        }
        scanner.ScanDrives = target.size() == 2 ? target.substr(0, 1) : std::u16string();
        scanner.ScanPath = target.size() == 2 ? std::u16string() : target;
        scanner.Execute();
        filesScanned += scanner.FilesScanned;
        aborted = aborted || scanner.Finder().Aborted();
    }
    session.setProgress(nullptr);
    display.finish();
    if (!session.finishOutput()) {
        return exitFailed;
    }
    if (!session.quiet) {
        session.err() << "Found " << found << " item(s) containing ADS out of " << filesScanned
                      << " file(s) scanned\n";
    }
    if (aborted) {
        session.error("the scan did not complete");
        status = exitFailed;
    }
    return status;
}

} // namespace tarnwick::cli
