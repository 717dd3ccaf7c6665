// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli.h"

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diff_verb.h"
#include "hash_names.h"
#include "history_verb.h"
#include "info_verb.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "record_facts_output.h"
#include "records.h"
#include "restore_verb.h"
#include "rm_verb.h"
#include "scan_verb.h"
#include "session.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/stream_facts.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"
#include "terminal.h"

#ifndef TARNWICK_PROJECT_VERSION
// Without the build's definition, --version reports "unknown" as the version.
#define TARNWICK_PROJECT_VERSION "unknown"
#endif

namespace tarnwick::cli {

namespace {

using platform::toUtf8;

// Printed on standard output by --help and by a lone "help", and to the error stream after
// "missing verb".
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
    "A file may also be named by its MFT reference, as scan --json and --csv give\n"
    "it: C:#RECORD-SEQUENCE (or C:#RECORD), a stream C:#RECORD-SEQUENCE:name. It\n"
    "reaches names no shell can type, and refuses a record that holds another file\n"
    "since (its sequence number differs).\n"
    "Plain output quotes names and paths as 'ls --quoting-style=shell-escape'\n"
    "does: '...' around a path, $'...' for control and invisible characters. A\n"
    "printed path pasted into a shell names the same stream; a scan line's FILE\n"
    "and STREAM join with ':'. --json and --csv carry names exactly. -0 (--null)\n"
    "ends each record with NUL instead of a newline and prints names exactly.\n"
    "\n"
    "Verbs:\n"
    "  scan [OPTION]... SOURCE...            list the streams of whole sources\n"
    "  streams [--json|-0] SOURCE PATH       list the streams of one file or folder\n"
    "  info [--json] SOURCE PATH             a file's or folder's record: reference,\n"
    "                                        times, attributes, its data streams\n"
    "  cat SOURCE STREAMPATH                 write one stream's bytes to standard output\n"
    "  hash [--algo=LIST] [--json|-0] SOURCE STREAMPATH...   SHA-256 and/or MD5 of streams\n"
    "  md5 [--json|-0] SOURCE STREAMPATH...  the MD5 of each stream's bytes\n"
    "  rm [OPTION]... SOURCE STREAMPATH...   delete those streams and nothing else\n"
    "  restore SOURCE MANIFEST [COPY]...     write streams rm --keep-in kept back\n"
    "  volumes SOURCE...                     list the letters the sources give, with labels\n"
    "  history [OPTION]... SOURCE [PATH]     the change journal's records, of a file or all\n"
    "  diff [--json|-0] SOURCE LETTER LETTER   streams added, removed and changed between\n"
    "                                        two letters (a shadow copy and the live volume)\n"
    "\n"
    "  -h, --help       show this help, or a verb's help after the verb\n"
    "  help VERB        show a verb's help\n"
    "  -V, --version    show the version\n"
    "\n"
    "Examples:\n"
    "  Every download from a given host:\n"
    "    tarnwick-cli scan --kind=mark --json disk.img | grep "
    "'\"HostUrl\":\"https://dl.example.com/'\n"
    "  Every executable or script hidden in a stream, with its SHA-256:\n"
    "    tarnwick-cli scan --kind=exec,script --hash=sha256 disk.img\n"
    "\n"
    "Run 'tarnwick-cli VERB --help' for a verb's options. Long options may be\n"
    "shortened to any prefix no other option of the verb shares.\n"
    "Exit status: 0 success, 1 when some item failed, 2 for a usage error.\n";

// One row of the verb table. The top-level run() adds --help and --version to its options and
// checks the operand count against the two bounds; only then does it call this row's run.
struct Verb {
    // The verb's help, printed for "VERB --help" and for "help VERB".
    const char* usage;
    std::vector<OptionSpec> options;
    // Checks the operand count; empty when fine, else what was wrong.
    std::size_t minOperands;
    std::size_t maxOperands;  // SIZE_MAX for "any number"
    const char* operandNames; // "SOURCE PATH", for "missing ..." messages
    // Called only once the options, the operand count and every path operand have passed; its
    // result becomes the exit status.
    std::function<int(Session&, const ParsedOptions&)> run;
};

// Checks that a file, folder or stream can be opened; names the reason if not.
bool canOpen(Session& session, const std::u16string& path) {
    auto& p = platform::currentPlatform();
    // BackupSemantics lets a folder open as well as a file. Sharing read and write keeps other
    // handles open for reading or writing from making the check fail.
    const auto handle = p.createFile(
        path, platform::access::GenericRead, platform::share::Read | platform::share::Write,
        platform::flags::BackupSemantics | platform::flags::SequentialScan);
    if (handle == platform::InvalidHandle) {
        // The error text is taken straight after the failed createFile, before any other platform
        // call can change it.
        session.error(printable(path) + ": " + lastErrorText());
        return false;
    }
    // The handle only tests the open and is closed at once.
    p.closeHandle(handle);
    return true;
}

// Only the progress display uses this size. An exact name wins; failing that, the first ASCII
// case-insensitive match; with neither, 0. With streams "Zone.Identifier" and "zone.identifier",
// asking for "zone.identifier" returns the second one's size.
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

// Attaches the source, resolves the operand, refuses a stream path and checks that the path opens.
// It then prints one record per stream: a JSON line, a NUL-ended path, or a tab-separated name and
// size.
int streamsVerb(Session& session, const ParsedOptions& parsed) {
    const bool json = parsed.has("--json");
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    const auto operand = resolveOperand(session, *source, parsed.operands[1]);
    if (!operand) {
        return exitFailed;
    }
    const std::u16string& path = operand->path;
    std::u16string file, name;
    // splitStreamPath succeeds only on FILE:NAME, which streams refuses; file and name go unused
    // here.
    if (splitStreamPath(path, file, name)) {
        session.error(printable(path) + ": a stream path; streams lists a file's or folder's");
        return exitFailed;
    }
    // A path that cannot be opened is reported with its reason before anything is printed.
    if (!canOpen(session, path)) {
        return exitFailed;
    }
    TADSObjectArray streams;
    TFileADS(path).EnumStreams(streams);
    // A trailing backslash is dropped from the shown file, which only the JSON records use:
    // "C:\dir\" shows as "C:\dir" and the root "C:\" as "C:". path keeps the backslash for every
    // read.
    std::u16string shown = path;
    if (shown.size() > 2 && shown.back() == u'\\') {
        shown.pop_back();
    }
    // The file reference is looked up only when JSON will print it.
    const std::uint64_t reference = json ? platform::fileReferenceOf(path) : 0;
    // A failure reading the record's facts lets the listing go on but turns the exit status into
    // failure.
    RecordFactsReader recordFacts(session);
    for (const auto& s : streams) {
        std::string line;
        if (json) {
            line = withFactsJson(jsonLine(shown, s.Name, s.Size, referenceText(reference)) + "\n",
                                 recordFacts.of(path), s.Name);
        } else if (session.nulEnds) {
            // Under -0 a record is the stream's path, ready for xargs -0.
            line = session.plain(TFileADS::StreamPath(path, s.Name)) + '\0';
        } else {
            // Plain lines name the stream alone, quoted by printable, then a tab and its size in
            // bytes.
            line = printable(s.Name) + "\t" + std::to_string(s.Size) + "\n";
        }
        // Once a write fails, the remaining streams are not printed.
        if (!session.print(line)) {
            break;
        }
    }
    // A failed output and a failed facts read both give exitFailed.
    return session.finishOutput() && !recordFacts.failed() ? exitOk : exitFailed;
}

// Copies one stream's bytes to standard output chunk by chunk, with an optional progress line on
// the error stream.
int catVerb(Session& session, const ParsedOptions& parsed) {
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    const auto operand = resolveOperand(session, *source, parsed.operands[1]);
    if (!operand) {
        return exitFailed;
    }
    const std::u16string& path = operand->path;
    std::u16string file, name;
    // Unlike streams, cat needs FILE:NAME; the two halves are used for the read below.
    if (!splitStreamPath(path, file, name)) {
        session.error(printable(path) + ": not a stream path (FILE:NAME)");
        return exitFailed;
    }
    const OtherEntriesIgnored others(session, {}, true);
    // The total is for the display alone, and finding it lists every stream
    // of the file.
    Progress progress(session.err(), session.progressWanted(), printable(path),
                      session.progressWanted() ? streamSize(file, name) : 0);
    // The progress is registered with the session only for the read. It lives on this stack frame,
    // so it is unregistered before the function ends.
    session.setProgress(&progress);
    bool ok = true;
    try {
        const bool opened =
            TFileADS(file).ReadStreamChunks(u":" + name, [&](std::span<const std::uint8_t> chunk) {
                // Bytes pass through as read, with no translation, and the progress advances by
                // each chunk's size.
                session.write(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                progress.advance(std::int64_t(chunk.size()));
                // Returning false ends the read as soon as output has failed.
                return !session.outputFailed();
            });
        // false here means the stream could not be opened; the reason is the platform's last
        // error.
        if (!opened) {
            session.error(printable(path) + ": " + lastErrorText());
            ok = false;
        }
    } catch (const StreamReadError& e) {
        // A read error thrown after chunks were already written still reports the path, with the
        // error code's text.
        session.error(printable(path) + ": " + systemErrorText(e.code()));
        ok = false;
    }
    session.setProgress(nullptr);
    progress.finish();
    // A failed read or a failed output gives exitFailed, even after bytes were written.
    return session.finishOutput() && ok ? exitOk : exitFailed;
}

// SOURCE STREAMPATH...: hashes each stream in one read and prints it.
int hashStreams(Session& session, const ParsedOptions& parsed, HashChoice hashes) {
    // hashes is a copy, so turning classify off here leaves the caller's choice alone.
    hashes.classify = false; // digests only
    const bool json = parsed.has("--json");
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    int status = exitOk;
    // Operands are handled one at a time. A bad one sets exitFailed and the loop goes on, but a
    // failed output stops it.
    for (std::size_t i = 1; i < parsed.operands.size() && !session.outputFailed(); ++i) {
        const auto operand = resolveOperand(session, *source, parsed.operands[i]);
        if (!operand) {
            status = exitFailed;
            continue;
        }
        const std::u16string& path = operand->path;
        std::u16string file, name;
        if (!splitStreamPath(path, file, name)) {
            session.error(printable(path) + ": not a stream path (FILE:NAME)");
            status = exitFailed;
            continue;
        }
        const OtherEntriesIgnored others(session, {}, true);
        // Finding the total lists every stream of the file, so it is done only when a progress
        // line will show it.
        const std::int64_t total = session.progressWanted() ? streamSize(file, name) : 0;
        Progress progress(session.err(), session.progressWanted(), printable(path), total);
        session.setProgress(&progress);
        std::uint64_t shown = 0;
        // The callback gets the bytes done so far, while advance takes a step. Done 4096 then 8192
        // advances 4096 twice, with shown holding the last total.
        const StreamFacts facts = examineStream(file, name, hashes, [&](std::uint64_t done) {
            progress.advance(std::int64_t(done - shown));
            shown = done;
            // The callback always returns true, so hashing is never cut short from here.
            return true;
        });
        session.setProgress(nullptr);
        progress.finish();
        // A non-empty error means no digest is printed for this operand.
        if (!facts.error.empty()) {
            session.error(printable(path) + ": " + facts.error);
            status = exitFailed;
            continue;
        }
        std::string line;
        if (json) {
            std::u16string owner = file;
            // JSON keeps file and stream apart, exactly, followed by the digest members
            // hashJsonMembers adds.
            line = "{\"file\":" + jsonString(owner) + ",\"stream\":" + jsonString(name) +
                   hashJsonMembers(facts, hashes) + "}\n";
        } else {
            // The path quoted as the scan quotes it, so a line pasted into a
            // shell after its digest names the stream (md5sum's own escaping
            // would mark every line, as every path holds a '\').
            const std::string digest = hashes.md5 && hashes.sha256
                                           ? "MD5 " + facts.md5 + "  SHA256 " + facts.sha256
                                       : hashes.md5 ? facts.md5
                                                    : facts.sha256;
            // recordEnd gives the record's end, which is NUL under -0. session.plain quotes the
            // path as the scan does, or leaves it exact under -0, as the help says.
            line = digest + "  " + session.plain(path) + session.recordEnd();
        }
        // A failed print is caught by the loop's outputFailed() test before the next operand.
        session.print(line);
    }
    // Failures of single operands give exitFailed, and so does output that could not be written.
    return session.finishOutput() ? status : exitFailed;
}

int hashVerb(Session& session, const ParsedOptions& parsed) {
    HashChoice hashes;
    std::string bad;
    // On failure chooseHashes leaves the offending name in bad for the message.
    if (!chooseHashes(parsed.items("--algo"), hashes, bad)) {
        session.error("unknown hash algorithm '" + bad + "' (use md5, sha256 or md5,sha256)");
        return exitUsage;
    }
    // An empty choice picks SHA-256 alone.
    if (!hashes.any()) {
        hashes.sha256 = true;
    }
    return hashStreams(session, parsed, hashes);
}

int volumesVerb(Session& session, const ParsedOptions& parsed) {
    int status = exitOk;
    std::u16string letters; // of the sources accepted: a refused folder stays attached
    for (const auto& source : parsed.operands) {
        // Each accepted source appends the letters it was given; a refused one sets exitFailed and
        // the rest still attach.
        if (const auto attached = attachNtfsSource(session, source)) {
            letters += attached->letters;
        } else {
            status = exitFailed;
        }
    }
    for (const auto& v : platform::attachedVolumes()) {
        // Volumes attached for a refused source or before this call are skipped: only the letters
        // this call's accepted sources gave are printed.
        if (letters.find(v.letter) == std::u16string::npos) {
            continue;
        }
        // A volume's own access text wins; without one, its read-only flag chooses between the two
        // plain words.
        const std::string access = !v.access.empty() ? v.access
                                   : v.readOnly      ? "read-only"
                                                     : "read-write";
        // One tab-separated line: "C:", file system, access and label, with the label quoted only
        // when it holds invisible characters.
        session.print(toUtf8(std::u16string{v.letter, u':'}) + "\t" + toUtf8(v.fileSystem) + "\t" +
                      access + "\t" + quotedIfInvisible(platform::fromUtf8(v.label)) + "\n");
    }
    return session.finishOutput() ? status : exitFailed;
}

int md5Verb(Session& session, const ParsedOptions& parsed) {
    // md5 is hashStreams with a fixed choice instead of --algo parsing.
    return hashStreams(session, parsed, HashChoice{true, false});
}

// Shared by streams and md5, whose help texts offer exactly these two options.
const std::vector<OptionSpec> jsonOrNull = {{"--json", "", false}, {"--null", "-0", false}};

const std::map<std::string, Verb>& verbs() {
    // Built once, on the first call. Verbs are looked up by their full name only, so a verb cannot
    // be shortened the way options can.
    static const std::map<std::string, Verb> table = {
        {"streams",
         {"Usage: tarnwick-cli streams [--json|-0] SOURCE PATH\n"
          "Lists the streams of one file or folder (C:\\dir\\file, C:\\ for the root, or\n"
          "C:#RECORD-SEQUENCE): name and size per line.\n"
          "\n"
          "  --json             JSON Lines {\"file\":...,\"stream\":...,\"size\":...,\n"
          "                     \"reference\":\"RECORD-SEQUENCE\", then the record's\n"
          "                     facts as scan --json gives them}\n"
          "  -0, --null         each stream's path (FILE:NAME) exactly, ended by NUL\n",
          jsonOrNull, 2, 2, "SOURCE PATH", streamsVerb}},
        {"cat",
         {"Usage: tarnwick-cli cat SOURCE STREAMPATH\n"
          "Writes the exact bytes of one stream (C:\\dir\\file:name, or\n"
          "C:#RECORD-SEQUENCE:name) to standard output.\n",
          {},
          2,
          2,
          "SOURCE STREAMPATH",
          catVerb}},
        {"rm", {rmUsage, rmOptions(), 1, SIZE_MAX, "SOURCE STREAMPATH", rmVerb}},
        {"restore", {restoreUsage, {}, 2, SIZE_MAX, "SOURCE MANIFEST", restoreVerb}},
        {"md5",
         {"Usage: tarnwick-cli md5 [--json|-0] SOURCE STREAMPATH...\n"
          "Prints the MD5 of each stream's bytes: the digest, two spaces and the path,\n"
          "quoted as the scan quotes it, so that it pastes into a shell as one word.\n"
          "\n"
          "  --json             JSON Lines {\"file\":...,\"stream\":...,\"md5\":...}\n"
          "  -0, --null         the path exactly, unquoted, and each line ended by NUL\n",
          jsonOrNull, 2, SIZE_MAX, "SOURCE STREAMPATH", md5Verb}},
        {"hash",
         {"Usage: tarnwick-cli hash [--algo=LIST] [--json|-0] SOURCE STREAMPATH...\n"
          "Prints the digests of each stream's bytes, all from one read of the stream:\n"
          "the digest, two spaces and the path quoted as the scan quotes it; with both,\n"
          "each line reads \"MD5 <hex>  SHA256 <hex>  <path>\".\n"
          "\n"
          "  -a, --algo=LIST    sha256 (the default), md5 or md5,sha256\n"
          "  --json             JSON Lines with \"file\", \"stream\" and the \"md5\" and/or\n"
          "                     \"sha256\" members\n"
          "  -0, --null         the path exactly, unquoted, and each line ended by NUL\n"
          "\n"
          "Example: tarnwick-cli hash --algo=md5,sha256 disk.img 'C:\\Users\\a.doc:payload'\n",
          {{"--algo", "-a", true}, {"--json", "", false}, {"--null", "-0", false}},
          2,
          SIZE_MAX,
          "SOURCE STREAMPATH",
          hashVerb}},
        {"volumes",
         {"Usage: tarnwick-cli volumes SOURCE...\n"
          "Attaches the sources and prints one line per drive letter: letter, file\n"
          "system, what a delete would meet, and where it comes from (source, partition\n"
          "number, shadow copy time), tab-separated. An image or device is \"read-only\n"
          "until a confirmed delete\"; \"read-only device\", \"read-only mount\" and\n"
          "\"read-only: ...\" (a container, a shadow copy) refuse deletes. A folder that\n"
          "is not on NTFS is refused, as by every verb.\n",
          {},
          1,
          SIZE_MAX,
          "SOURCE",
          volumesVerb}},
        {"scan", {scanUsage, scanOptions(), 1, SIZE_MAX, "SOURCE", runScan}},
        {"history", {historyUsage, historyOptions(), 1, 2, "SOURCE PATH", runHistory}},
        {"diff", {diffUsage, diffOptions(), 3, 3, "SOURCE LETTER LETTER", runDiff}},
        {"info", {infoUsage, {{"--json", "", false}}, 2, 2, "SOURCE PATH", runInfo}},
    };
    return table;
}

// Ends with a newline and serves both --version forms, before a verb and after one.
std::string versionText() {
    return std::string(programName) + " " + TARNWICK_PROJECT_VERSION + "\n";
}

// "missing SOURCE", "missing STREAMPATH", "extra operand 'x'".
std::string operandProblem(const Verb& verb, std::size_t count,
                           const std::vector<std::string>& operands) {
    // Too many operands is checked before too few, and the first surplus operand is named: cat
    // given three operands names operands[2].
    if (count > verb.maxOperands) {
        return "extra operand '" + operands[verb.maxOperands] + "'";
    }
    // operandNames is split on spaces, and the name at the position of the first absent operand is
    // reported: restore given only SOURCE gets "missing MANIFEST operand".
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
        // The index is clamped to the last name, so a count past the listed names still yields
        // one.
        const std::string& missing = names[std::min(count, names.size() - 1)];
        return "missing " + missing + " operand";
    }
    return {};
}

} // namespace

// Results and help go to out, errors and hints to err; the return is the exit status of 0, 1 or 2.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // argv[0] is dropped; min(argc, 1) keeps the range valid when argc is 0.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    // The last argument is true only when err is the process's std::cerr and standard error is a
    // terminal, so a caller's own stream never gets terminal treatment.
    Session session(out, err, &err == &std::cerr && stderrIsTerminal());
    if (args.empty()) {
        session.error("missing verb");
        err << generalUsage;
        return exitUsage;
    }
    // The program's own options, shortened as a verb's may be.
    const auto programOption = [&](const std::string& arg, const char* longName,
                                   const char* shortName) {
        // A short name matches exactly. A long name matches any prefix longer than two characters
        // that begins with "--": "--he" and "--help" both give help, while "--" alone and "-help"
        // match nothing.
        return arg == shortName || (arg.size() > 2 && std::string(longName).rfind(arg, 0) == 0 &&
                                    arg.rfind("--", 0) == 0);
    };
    // "help VERB" is taken before the lone "help" below, and it allows exactly one operand.
    if (args[0] == "help" && args.size() >= 2) {
        const auto verb = verbs().find(args[1]);
        if (verb == verbs().end() || args.size() > 2) {
            session.verb = "help";
            session.error(verb == verbs().end() ? "unknown verb '" + args[1] + "'"
                                                : "extra operand '" + args[2] + "'");
            err << "Try 'tarnwick-cli --help' for more information.\n";
            return exitUsage;
        }
        session.print(verb->second.usage);
        return session.finishOutput() ? exitOk : exitFailed;
    }
    // These checks look at the first argument only: a bare "help", "-h" or a prefix of "--help"
    // shows the general usage.
    if (programOption(args[0], "--help", "-h") || args[0] == "help") {
        session.print(generalUsage);
        return session.finishOutput() ? exitOk : exitFailed;
    }
    if (programOption(args[0], "--version", "-V")) {
        session.print(versionText());
        return session.finishOutput() ? exitOk : exitFailed;
    }
    const auto verb = verbs().find(args[0]);
    if (verb == verbs().end()) {
        // An unknown first word that starts with '-' is reported as an option, anything else as a
        // verb.
        session.error(args[0][0] == '-' ? "unknown option '" + args[0] + "'"
                                        : "unknown verb '" + args[0] + "'");
        err << "Try 'tarnwick-cli --help' for more information.\n";
        return exitUsage;
    }
    session.verb = verb->first;
    // The verb is removed so the option parser sees only what follows it.
    args.erase(args.begin());
    // specs is a copy, so adding --help and --version leaves the table's row untouched, and every
    // verb accepts both.
    auto specs = verb->second.options;
    specs.push_back({"--help", "-h", false});
    specs.push_back({"--version", "-V", false});
    ParsedOptions parsed = parseOptions(args, specs);
    // --help and --version act only when parsing succeeded, so an option error wins over them.
    if (parsed.error.empty() && parsed.has("--help")) {
        session.print(verb->second.usage);
        return session.finishOutput() ? exitOk : exitFailed;
    }
    if (parsed.error.empty() && parsed.has("--version")) {
        session.print(versionText());
        return session.finishOutput() ? exitOk : exitFailed;
    }
    // The operand count is checked after --help and --version, so "cat --help" needs no operands.
    if (parsed.error.empty()) {
        parsed.error = operandProblem(verb->second, parsed.operands.size(), parsed.operands);
    }
    // -0 cannot be combined with --json or --csv; the message names whichever of the two was
    // given, --json first.
    if (parsed.error.empty() && parsed.has("--null") &&
        (parsed.has("--json") || parsed.has("--csv"))) {
        parsed.error = "--null and " + std::string(parsed.has("--json") ? "--json" : "--csv") +
                       " exclude each other";
    }
    session.nulEnds = parsed.has("--null");
    if (parsed.error.empty()) {
        // Paths inside a volume: every operand after the source, and scan's folder.
        std::vector<std::string> paths = parsed.all("--path");
        // For every verb but scan and volumes, whose operands are all sources, the operands after
        // the first are paths inside a volume. --path values are checked for every verb.
        if (verb->first != "scan" && verb->first != "volumes") {
            paths.insert(paths.end(), parsed.operands.begin() + 1, parsed.operands.end());
        }
        for (const auto& path : paths) {
            // The first bad path stops the check and becomes the usage error.
            if (const auto problem = pathProblem(path)) {
                parsed.error = *problem;
                break;
            }
        }
    }
    // Stays exitUsage whenever an error kept the verb from running.
    int status = exitUsage;
    // Discarded before the verb runs, so only this run's entries are reported below.
    platform::takeSkippedEntries(); // left over from an earlier run in this process
    if (parsed.error.empty()) {
        status = verb->second.run(session, parsed);
    } else {
        session.error(parsed.error);
    }
    // The hint also follows a verb's own exitUsage, such as hash's unknown algorithm.
    if (status == exitUsage) {
        err << "Try 'tarnwick-cli " << verb->first << " --help' for more information.\n";
    }
    // What the run had to leave out is named, so that a damaged volume never
    // passes for a clean one.
    session.gatherSkipped();
    // Entries the session did not keep are only counted, and reported as one line.
    const std::size_t dropped = session.skippedDropped();
    const auto& skipped = session.skipped();
    for (const auto& entry : skipped) {
        session.error(printable(entry.path) + ": " +
                      quotedIfInvisible(platform::fromUtf8(entry.reason)));
    }
    if (dropped > 0) {
        session.error(std::to_string(dropped) + " more entries were left out");
    }
    // A skipped entry turns success into exitFailed; a usage error or a failure status stays as it
    // was.
    if ((!skipped.empty() || dropped > 0) && status == exitOk) {
        status = exitFailed;
    }
    return status;
}

} // namespace tarnwick::cli
