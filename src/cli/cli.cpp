#include "cli.h"

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "options.h"
#include "output.h"
#include "progress.h"
#include "records.h"
#include "scan_verb.h"
#include "session.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/stream_facts.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

#ifndef TARNWICK_PROJECT_VERSION
#define TARNWICK_PROJECT_VERSION "unknown"
#endif

namespace tarnwick::cli {

namespace {

using platform::toUtf8;

const char* const generalUsage =
    "Usage: tarnwick-cli VERB [OPTION]... [--] OPERAND...\n"
    "Finds, shows, saves and removes NTFS alternate data streams.\n"
    "\n"
    "A SOURCE is a disk image, a block device or a folder on a mounted NTFS file\n"
    "system. Images may be raw, split raw (.001, .002, ...), E01, VHD, VHDX, VMDK\n"
    "or QCOW2, known by content. Each NTFS volume found gets a letter from C: on,\n"
    "in order: a whole-disk image gives one per NTFS partition, then one per\n"
    "shadow copy (read-only).\n"
    "Paths inside a source are written as Windows writes them: C:\\dir\\file, a\n"
    "stream C:\\dir\\file:name or C:\\dir\\file:name:$DATA, the root C:\\ and its\n"
    "streams C:\\:name. '/' may stand for '\\', and a path without a letter is taken\n"
    "inside the SOURCE folder. A path means what it says: nothing in it is\n"
    "un-escaped, so quote it for the shell ('C:\\dir\\file:name').\n"
    "Plain output quotes names and paths as 'ls --quoting-style=shell-escape'\n"
    "does: '...' around a path, $'...' for control and invisible characters. A\n"
    "printed path pasted into a shell names the same stream; a scan line's FILE\n"
    "and STREAM join with ':'. --json and --csv carry names exactly.\n"
    "\n"
    "Verbs:\n"
    "  scan [OPTION]... SOURCE...            list the streams of whole sources\n"
    "  streams [--json] SOURCE PATH          list the streams of one file or folder\n"
    "  cat SOURCE STREAMPATH                 write one stream's bytes to standard output\n"
    "  hash [--algo=LIST] [--json] SOURCE STREAMPATH...   SHA-256 and/or MD5 of streams\n"
    "  md5 [--json] SOURCE STREAMPATH...     the MD5 of each stream's bytes\n"
    "  rm SOURCE STREAMPATH...               delete those streams and nothing else\n"
    "  volumes SOURCE...                     list the letters the sources give, with labels\n"
    "\n"
    "  -h, --help       show this help, or a verb's help after the verb\n"
    "  -V, --version    show the version\n"
    "\n"
    "Examples:\n"
    "  Every download from a given host:\n"
    "    tarnwick-cli scan --kind=mark --json disk.img | grep "
    "'\"HostUrl\":\"https://dl.example.com/'\n"
    "  Every executable or script hidden in a stream, with its SHA-256:\n"
    "    tarnwick-cli scan --kind=exec,script --hash=sha256 disk.img\n"
    "\n"
    "Run 'tarnwick-cli VERB --help' for a verb's options.\n"
    "Exit status: 0 success, 1 when some item failed, 2 for a usage error.\n";

struct Verb {
    const char* usage;
    std::vector<OptionSpec> options;
    // Checks the operand count; empty when fine, else what was wrong.
    std::size_t minOperands;
    std::size_t maxOperands;  // SIZE_MAX for "any number"
    const char* operandNames; // "SOURCE PATH", for "missing ..." messages
    std::function<int(Session&, const ParsedOptions&)> run;
};

// Splits "C:\dir\file:name" at the colon that starts the stream name. No
// stream name holds ':', so "file:name:type" with any type but $DATA (which
// volumePath takes off) names no stream.
bool splitStreamPath(const std::u16string& path, std::u16string& file, std::u16string& name) {
    const auto colon = path.find(u':', 2);
    if (colon == std::u16string::npos || colon + 1 >= path.size() ||
        path.find(u':', colon + 1) != std::u16string::npos) {
        return false;
    }
    file = path.substr(0, colon);
    name = path.substr(colon + 1);
    return true;
}

// Checks that a file, folder or stream can be opened; names the reason if not.
bool canOpen(Session& session, const std::u16string& path) {
    auto& p = platform::currentPlatform();
    const auto handle = p.createFile(
        path, platform::access::GenericRead, platform::share::Read | platform::share::Write,
        platform::flags::BackupSemantics | platform::flags::SequentialScan);
    if (handle == platform::InvalidHandle) {
        session.error(printable(path) + ": " + lastErrorText());
        return false;
    }
    p.closeHandle(handle);
    return true;
}

std::int64_t streamSize(const std::u16string& file, const std::u16string& name) {
    TADSObjectArray streams;
    TFileADS(file).EnumStreams(streams);
    for (const auto& s : streams) {
        if (s.Name == name) {
            return s.Size;
        }
    }
    for (const auto& s : streams) {
        if (platform::asciiLower(s.Name) == platform::asciiLower(name)) {
            return s.Size;
        }
    }
    return 0;
}

int streamsVerb(Session& session, const ParsedOptions& parsed) {
    const bool json = parsed.has("--json");
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    const std::u16string path = volumePath(*source, parsed.operands[1]);
    if (!canOpen(session, path)) {
        return exitFailed;
    }
    TADSObjectArray streams;
    TFileADS(path).EnumStreams(streams);
    std::u16string shown = path;
    if (shown.size() > 2 && shown.back() == u'\\') {
        shown.pop_back();
    }
    for (const auto& s : streams) {
        const std::string line = json ? jsonLine(shown, s.Name, s.Size) + "\n"
                                      : printable(s.Name) + "\t" + std::to_string(s.Size) + "\n";
        if (!session.print(line)) {
            break;
        }
    }
    return session.finishOutput() ? exitOk : exitFailed;
}

int catVerb(Session& session, const ParsedOptions& parsed) {
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    const std::u16string path = volumePath(*source, parsed.operands[1]);
    std::u16string file, name;
    if (!splitStreamPath(path, file, name)) {
        session.error(printable(path) + ": not a stream path (FILE:NAME)");
        return exitFailed;
    }
    const OtherEntriesIgnored others(session, {}, true);
    Progress progress(session.err(), session.progressWanted(), printable(path),
                      streamSize(file, name));
    session.setProgress(&progress);
    bool ok = true;
    try {
        const bool opened =
            TFileADS(file).ReadStreamChunks(u":" + name, [&](std::span<const std::uint8_t> chunk) {
                session.write(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                progress.advance(std::int64_t(chunk.size()));
                return !session.outputFailed();
            });
        if (!opened) {
            session.error(printable(path) + ": " + lastErrorText());
            ok = false;
        }
    } catch (const StreamReadError& e) {
        session.error(printable(path) + ": " +
                      toUtf8(platform::currentPlatform().systemErrorMessage(e.code())));
        ok = false;
    }
    session.setProgress(nullptr);
    progress.finish();
    return session.finishOutput() && ok ? exitOk : exitFailed;
}

// The line md5sum and sha256sum write, which their -c reads back: the path
// as it is, raw, as md5sum writes a file name. md5sum escapes a name that
// holds a newline, a carriage return or a backslash (the line then starts
// with '\', '\' is doubled and the line breaks are \n and \r); here the '\'
// between names is the path's own separator, so only a stream name holding
// '\' (a crafted volume) counts as one.
std::string checksumLine(const std::string& digest, const std::u16string& path,
                         const std::u16string& name) {
    const bool escape = path.find_first_of(u"\n\r") != std::u16string::npos ||
                        name.find(u'\\') != std::u16string::npos;
    if (!escape) {
        return digest + "  " + wtf8(path) + "\n";
    }
    std::string shown;
    for (const char c : wtf8(path)) {
        shown += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    return "\\" + digest + "  " + shown + "\n";
}

// SOURCE STREAMPATH...: hashes each stream in one read and prints it.
int hashStreams(Session& session, const ParsedOptions& parsed, HashChoice hashes) {
    const bool json = parsed.has("--json");
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    int status = exitOk;
    for (std::size_t i = 1; i < parsed.operands.size() && !session.outputFailed(); ++i) {
        const std::u16string path = volumePath(*source, parsed.operands[i]);
        std::u16string file, name;
        if (!splitStreamPath(path, file, name)) {
            session.error(printable(path) + ": not a stream path (FILE:NAME)");
            status = exitFailed;
            continue;
        }
        const OtherEntriesIgnored others(session, {}, true);
        const std::int64_t total = streamSize(file, name);
        Progress progress(session.err(), session.progressWanted(), printable(path), total);
        session.setProgress(&progress);
        std::uint64_t shown = 0;
        const StreamFacts facts = examineStream(file, name, hashes, [&](std::uint64_t done) {
            progress.advance(std::int64_t(done - shown));
            shown = done;
            return true;
        });
        session.setProgress(nullptr);
        progress.finish();
        if (!facts.error.empty()) {
            session.error(printable(path) + ": " + facts.error);
            status = exitFailed;
            continue;
        }
        std::string line;
        if (json) {
            std::u16string owner = file;
            line = "{\"file\":" + jsonString(owner) + ",\"stream\":" + jsonString(name) +
                   hashJsonMembers(facts, hashes) + "}\n";
        } else if (hashes.md5 && hashes.sha256) {
            line = checksumLine("MD5 " + facts.md5 + "  SHA256 " + facts.sha256, path, name);
        } else {
            line = checksumLine(hashes.md5 ? facts.md5 : facts.sha256, path, name);
        }
        session.print(line);
    }
    return session.finishOutput() ? status : exitFailed;
}

// "md5,sha256" -> the choice; false with the offending name.
bool parseAlgorithms(const std::vector<std::string>& lists, HashChoice& hashes, std::string& bad) {
    for (const auto& list : lists) {
        std::size_t start = 0;
        while (start <= list.size()) {
            const auto comma = list.find(',', start);
            const std::string item =
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (item == "md5") {
                hashes.md5 = true;
            } else if (item == "sha256" || item == "sha-256") {
                hashes.sha256 = true;
            } else {
                bad = item;
                return false;
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return true;
}

int hashVerb(Session& session, const ParsedOptions& parsed) {
    HashChoice hashes;
    std::string bad;
    if (!parseAlgorithms(parsed.all("--algo"), hashes, bad)) {
        session.error("unknown hash algorithm '" + bad + "' (use md5, sha256 or md5,sha256)");
        return exitUsage;
    }
    if (!hashes.any()) {
        hashes.sha256 = true;
    }
    return hashStreams(session, parsed, hashes);
}

int volumesVerb(Session& session, const ParsedOptions& parsed) {
    int status = exitOk;
    for (const auto& source : parsed.operands) {
        const auto result = platform::attachSource(source);
        for (const auto& note : result.notes) {
            session.error(note);
        }
        if (!result.ok) {
            session.error(result.error);
            status = exitFailed;
        }
    }
    for (const auto& v : platform::attachedVolumes()) {
        session.print(toUtf8(std::u16string{v.letter, u':'}) + "\t" + toUtf8(v.fileSystem) + "\t" +
                      (v.readOnly ? "read-only" : "read-write") + "\t" +
                      quotedIfInvisible(platform::fromUtf8(v.label)) + "\n");
    }
    return session.finishOutput() ? status : exitFailed;
}

int md5Verb(Session& session, const ParsedOptions& parsed) {
    return hashStreams(session, parsed, HashChoice{true, false});
}

int rmVerb(Session& session, const ParsedOptions& parsed) {
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    int status = exitOk;
    // One read-write opening per volume for all the streams named.
    std::map<char16_t, std::unique_ptr<platform::WriteBatch>> batches;
    for (std::size_t i = 1; i < parsed.operands.size(); ++i) {
        const std::u16string path = volumePath(*source, parsed.operands[i]);
        if (!path.empty() && !batches.count(path[0])) {
            batches[path[0]] = std::make_unique<platform::WriteBatch>(path[0]);
        }
        std::u16string file, name;
        if (!splitStreamPath(path, file, name)) {
            session.error(printable(path) +
                          ": not a stream path (FILE:NAME); files are never deleted");
            status = exitFailed;
            continue;
        }
        // The delete answers for its own stream only: siblings no path can
        // carry are not its failure.
        const OtherEntriesIgnored others(session, {}, true);
        if (!TFileADS(file).DeleteStream(name)) {
            session.error(printable(path) + ": " + lastErrorText());
            status = exitFailed;
        }
    }
    // The deletes count as done only once each volume has written them back
    // and shown them from the disk.
    for (auto& [letter, batch] : batches) {
        if (const platform::DWORD err = batch->finish()) {
            auto& p = platform::currentPlatform();
            p.setLastError(err);
            session.error(toUtf8(std::u16string{letter, u':'}) +
                          " the deletes on this volume are not confirmed: " + lastErrorText());
            status = exitFailed;
        }
    }
    return status;
}

const std::vector<OptionSpec> jsonOnly = {{"--json", "", false}};

const std::map<std::string, Verb>& verbs() {
    static const std::map<std::string, Verb> table = {
        {"streams",
         {"Usage: tarnwick-cli streams [--json] SOURCE PATH\n"
          "Lists the streams of one file or folder (C:\\dir\\file, C:\\ for the root):\n"
          "name and size per line, or JSON Lines {\"file\":...,\"stream\":...,\"size\":...}.\n",
          jsonOnly, 2, 2, "SOURCE PATH", streamsVerb}},
        {"cat",
         {"Usage: tarnwick-cli cat SOURCE STREAMPATH\n"
          "Writes the exact bytes of one stream (C:\\dir\\file:name) to standard output.\n",
          {},
          2,
          2,
          "SOURCE STREAMPATH",
          catVerb}},
        {"rm",
         {"Usage: tarnwick-cli rm SOURCE STREAMPATH...\n"
          "Deletes those streams and nothing else. The source is opened read-write for\n"
          "the removal only.\n",
          {},
          2,
          SIZE_MAX,
          "SOURCE STREAMPATH",
          rmVerb}},
        {"md5",
         {"Usage: tarnwick-cli md5 [--json] SOURCE STREAMPATH...\n"
          "Prints the MD5 of each stream's bytes as md5sum prints it: the digest, two\n"
          "spaces and the path as typed (letter upper-case, '\\' between names, no\n"
          "quoting). As md5sum does for such names, a path holding a newline or a\n"
          "carriage return, or a stream name holding '\\', is escaped: the line starts\n"
          "with '\\', each '\\' is doubled, and the line breaks are \\n and \\r. md5sum -c\n"
          "reads either form back to the same path. --json gives JSON Lines\n"
          "{\"file\":...,\"stream\":...,\"md5\":...}.\n",
          jsonOnly, 2, SIZE_MAX, "SOURCE STREAMPATH", md5Verb}},
        {"hash",
         {"Usage: tarnwick-cli hash [--algo=LIST] [--json] SOURCE STREAMPATH...\n"
          "Prints the digests of each stream's bytes, all from one read of the stream,\n"
          "as sha256sum and md5sum print them (see md5 --help); with both, each line\n"
          "reads \"MD5 <hex>  SHA256 <hex>  <path>\".\n"
          "\n"
          "  -a, --algo=LIST    sha256 (the default), md5 or md5,sha256\n"
          "  --json             JSON Lines with \"file\", \"stream\" and the \"md5\" and/or\n"
          "                     \"sha256\" members\n"
          "\n"
          "Example: tarnwick-cli hash --algo=md5,sha256 disk.img 'C:\\Users\\a.doc:payload'\n",
          {{"--algo", "-a", true}, {"--json", "", false}},
          2,
          SIZE_MAX,
          "SOURCE STREAMPATH",
          hashVerb}},
        {"volumes",
         {"Usage: tarnwick-cli volumes SOURCE...\n"
          "Attaches the sources and prints one line per drive letter: letter, file\n"
          "system, read-only or read-write, and where it comes from (source, partition\n"
          "number, shadow copy time), tab-separated.\n",
          {},
          1,
          SIZE_MAX,
          "SOURCE",
          volumesVerb}},
        {"scan", {scanUsage, scanOptions(), 1, SIZE_MAX, "SOURCE", runScan}},
    };
    return table;
}

std::string versionText() {
    return std::string(programName) + " " + TARNWICK_PROJECT_VERSION + "\n";
}

// "missing SOURCE", "missing STREAMPATH", "extra operand 'x'".
std::string operandProblem(const Verb& verb, std::size_t count,
                           const std::vector<std::string>& operands) {
    if (count > verb.maxOperands) {
        return "extra operand '" + operands[verb.maxOperands] + "'";
    }
    if (count < verb.minOperands) {
        std::vector<std::string> names;
        std::string all = verb.operandNames;
        for (std::size_t start = 0; start < all.size();) {
            const auto space = all.find(' ', start);
            names.push_back(all.substr(start, space - start));
            if (space == std::string::npos) {
                break;
            }
            start = space + 1;
        }
        const std::string& missing = names[std::min(count, names.size() - 1)];
        return "missing " + missing + " operand";
    }
    return {};
}

} // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    Session session(out, err, &err == &std::cerr && ::isatty(STDERR_FILENO));
    if (args.empty()) {
        session.error("missing verb");
        err << generalUsage;
        return exitUsage;
    }
    if (args[0] == "help" && args.size() == 2 && verbs().count(args[1])) {
        session.print(verbs().at(args[1]).usage);
        return session.finishOutput() ? exitOk : exitFailed;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        session.print(generalUsage);
        return session.finishOutput() ? exitOk : exitFailed;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        session.print(versionText());
        return session.finishOutput() ? exitOk : exitFailed;
    }
    const auto verb = verbs().find(args[0]);
    if (verb == verbs().end()) {
        session.error(args[0][0] == '-' ? "unknown option '" + args[0] + "'"
                                        : "unknown verb '" + args[0] + "'");
        err << "Try 'tarnwick-cli --help' for more information.\n";
        return exitUsage;
    }
    args.erase(args.begin());
    auto specs = verb->second.options;
    specs.push_back({"--help", "-h", false});
    specs.push_back({"--version", "-V", false});
    ParsedOptions parsed = parseOptions(args, specs);
    if (parsed.error.empty() && parsed.has("--help")) {
        session.print(verb->second.usage);
        return session.finishOutput() ? exitOk : exitFailed;
    }
    if (parsed.error.empty() && parsed.has("--version")) {
        session.print(versionText());
        return session.finishOutput() ? exitOk : exitFailed;
    }
    if (parsed.error.empty()) {
        parsed.error = operandProblem(verb->second, parsed.operands.size(), parsed.operands);
    }
    if (parsed.error.empty()) {
        // Paths inside a volume: every operand after the source, and scan's folder.
        std::vector<std::string> paths = parsed.all("--path");
        if (verb->first != "scan" && verb->first != "volumes") {
            paths.insert(paths.end(), parsed.operands.begin() + 1, parsed.operands.end());
        }
        for (const auto& path : paths) {
            if (const auto problem = pathProblem(path)) {
                parsed.error = *problem;
                break;
            }
        }
    }
    int status = exitUsage;
    platform::takeSkippedEntries(); // left over from an earlier run in this process
    if (parsed.error.empty()) {
        status = verb->second.run(session, parsed);
    } else {
        session.error(verb->first + ": " + parsed.error);
    }
    // What the run had to leave out is named, so that a damaged volume never
    // passes for a clean one.
    session.gatherSkipped();
    const std::size_t dropped = session.skippedDropped();
    const auto& skipped = session.skipped();
    for (const auto& entry : skipped) {
        session.error(printable(entry.path) + ": " +
                      quotedIfInvisible(platform::fromUtf8(entry.reason)));
    }
    if (dropped > 0) {
        session.error(std::to_string(dropped) + " more entries were left out");
    }
    if ((!skipped.empty() || dropped > 0) && status == exitOk) {
        status = exitFailed;
    }
    return status;
}

} // namespace tarnwick::cli
