#include "cli.h"

#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "output.h"
#include "progress.h"
#include "scan_verb.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/md5.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {

namespace {

using platform::fromUtf8;
using platform::toUtf8;

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

const char* const generalUsage =
    "Usage: tarnwick-cli VERB [OPTIONS] ...\n"
    "Finds, shows, saves and removes NTFS alternate data streams.\n"
    "\n"
    "A SOURCE is an NTFS image, an NTFS block device or a host folder; the first\n"
    "SOURCE is attached as C:, the next as D:, and so on. Paths inside a source\n"
    "are written C:\\dir\\file, a stream C:\\dir\\file:name, the root C:\\.\n"
    "\n"
    "Verbs:\n"
    "  streams SOURCE PATH          list the streams of one file or folder\n"
    "  cat SOURCE STREAMPATH        write the bytes of one stream to standard output\n"
    "  rm SOURCE STREAMPATH...      delete those streams and nothing else\n"
    "  md5 SOURCE STREAMPATH...     print the MD5 of each stream's bytes\n"
    "  scan [--ignore-safe] [--json] SOURCE...   list every stream of the sources\n"
    "\n"
    "Run 'tarnwick-cli VERB --help' for a verb's options.\n"
    "Exit status: 0 success, 1 when some item failed, 2 for a usage error.\n";

struct Context {
    std::ostream& out;
    std::ostream& err;
    bool progress;
};

struct Verb {
    const char* usage;
    std::function<int(Context&, std::vector<std::string>&)> run;
};

// "dir/file:name" or "C:\dir\file:name" -> a volume path on C: by default.
std::u16string volumePath(const std::string& argument) {
    std::u16string path = fromUtf8(argument);
    for (auto& c : path) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    if (path.size() >= 2 && path[1] == u':') {
        if (path[0] >= u'a' && path[0] <= u'z') {
            path[0] = char16_t(path[0] - 32);
        }
        return path;
    }
    while (!path.empty() && path[0] == u'\\') {
        path.erase(0, 1);
    }
    return u"C:\\" + path;
}

// Splits "C:\dir\file:name" at the colon that starts the stream name.
bool splitStreamPath(const std::u16string& path, std::u16string& file, std::u16string& name) {
    const auto colon = path.find(u':', 2);
    if (colon == std::u16string::npos || colon + 1 >= path.size()) {
        return false;
    }
    file = path.substr(0, colon);
    name = path.substr(colon + 1);
    return true;
}

std::string lastErrorText() {
    auto& p = platform::currentPlatform();
    std::string text = toUtf8(p.systemErrorMessage(p.lastError()));
    if (const std::string detail = platform::lastErrorDetail(); !detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

bool hasOption(std::vector<std::string>& args, const std::string& option) {
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it == option) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

bool rejectUnknownOptions(Context& ctx, const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a.size() > 1 && a[0] == '-' && a != "-") {
            ctx.err << "tarnwick-cli: unknown option " << a << "\n";
            return true;
        }
    }
    return false;
}

bool attachAll(Context& ctx, const std::vector<std::string>& sources) {
    for (const auto& source : sources) {
        const auto result = platform::attachSource(source);
        if (!result.ok) {
            ctx.err << "tarnwick-cli: " << result.error << "\n";
            return false;
        }
    }
    return true;
}

// Checks that a file, folder or stream can be opened; names the reason if not.
bool canOpen(Context& ctx, const std::u16string& path) {
    auto& p = platform::currentPlatform();
    const auto handle = p.createFile(
        path, platform::access::GenericRead, platform::share::Read | platform::share::Write,
        platform::flags::BackupSemantics | platform::flags::SequentialScan);
    if (handle == platform::InvalidHandle) {
        ctx.err << printable(path) << ": " << lastErrorText() << "\n";
        return false;
    }
    p.closeHandle(handle);
    return true;
}

int streamsVerb(Context& ctx, std::vector<std::string>& args) {
    const bool json = hasOption(args, "--json");
    if (rejectUnknownOptions(ctx, args) || args.size() != 2) {
        return exitUsage;
    }
    if (!attachAll(ctx, {args[0]})) {
        return exitFailed;
    }
    const std::u16string path = volumePath(args[1]);
    if (!canOpen(ctx, path)) {
        return exitFailed;
    }
    TADSObjectArray streams;
    TFileADS(path).EnumStreams(streams);
    std::u16string shown = path;
    if (shown.size() > 2 && shown.back() == u'\\') {
        shown.pop_back();
    }
    for (const auto& s : streams) {
        if (json) {
            ctx.out << jsonLine(shown, s.Name, s.Size) << "\n";
        } else {
            ctx.out << printable(s.Name) << "\t" << s.Size << "\n";
        }
    }
    return exitOk;
}

// Streams one stream's bytes into sink, with progress; names any failure.
bool readWholeStream(Context& ctx, const std::u16string& streamPath,
                     const std::function<void(std::span<const std::uint8_t>)>& sink) {
    std::u16string file, name;
    if (!splitStreamPath(streamPath, file, name)) {
        ctx.err << printable(streamPath) << ": not a stream path (FILE:NAME)\n";
        return false;
    }
    TADSObjectArray streams;
    TFileADS(file).EnumStreams(streams);
    std::int64_t total = 0;
    for (const auto& s : streams) {
        if (platform::asciiLower(s.Name) == platform::asciiLower(name)) {
            total = s.Size;
        }
    }
    Progress progress(ctx.err, ctx.progress, printable(streamPath), total);
    try {
        const bool opened =
            TFileADS(file).ReadStreamChunks(u":" + name, [&](std::span<const std::uint8_t> chunk) {
                sink(chunk);
                progress.advance(std::int64_t(chunk.size()));
                return true;
            });
        progress.finish();
        if (!opened) {
            ctx.err << printable(streamPath) << ": " << lastErrorText() << "\n";
            return false;
        }
    } catch (const StreamReadError& e) {
        progress.finish();
        ctx.err << printable(streamPath) << ": " << e.what() << "\n";
        return false;
    }
    return true;
}

int catVerb(Context& ctx, std::vector<std::string>& args) {
    if (rejectUnknownOptions(ctx, args) || args.size() != 2) {
        return exitUsage;
    }
    if (!attachAll(ctx, {args[0]})) {
        return exitFailed;
    }
    const bool ok = readWholeStream(ctx, volumePath(args[1]), [&](auto chunk) {
        ctx.out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
    });
    ctx.out.flush();
    return ok && ctx.out ? exitOk : exitFailed;
}

// SOURCE STREAMPATH...: attaches the source and runs `each` on every path;
// the status is 1 when any of them failed.
int forEachStreamPath(Context& ctx, std::vector<std::string>& args,
                      const std::function<bool(const std::u16string&)>& each) {
    if (rejectUnknownOptions(ctx, args) || args.size() < 2) {
        return exitUsage;
    }
    if (!attachAll(ctx, {args[0]})) {
        return exitFailed;
    }
    int status = exitOk;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!each(volumePath(args[i]))) {
            status = exitFailed;
        }
    }
    return status;
}

int md5Verb(Context& ctx, std::vector<std::string>& args) {
    return forEachStreamPath(ctx, args, [&](const std::u16string& path) {
        MD5Context md5;
        MD5Init(md5);
        if (!readWholeStream(ctx, path, [&](auto chunk) { MD5Update(md5, chunk); })) {
            return false;
        }
        MD5Digest digest;
        MD5Final(md5, digest);
        ctx.out << MD5DigestToHex(digest) << "  " << printable(path) << "\n";
        return true;
    });
}

int rmVerb(Context& ctx, std::vector<std::string>& args) {
    // One read-write opening per volume for all the streams named.
    std::map<char16_t, std::unique_ptr<platform::WriteBatch>> batches;
    return forEachStreamPath(ctx, args, [&](const std::u16string& path) {
        if (!path.empty() && !batches.count(path[0])) {
            batches[path[0]] = std::make_unique<platform::WriteBatch>(path[0]);
        }
        std::u16string file, name;
        if (!splitStreamPath(path, file, name)) {
            ctx.err << printable(path)
                    << ": not a stream path (FILE:NAME); files are never deleted\n";
            return false;
        }
        if (!TFileADS(file).DeleteStream(name)) {
            ctx.err << printable(path) << ": " << lastErrorText() << "\n";
            return false;
        }
        return true;
    });
}

const std::map<std::string, Verb>& verbs() {
    static const std::map<std::string, Verb> table = {
        {"streams",
         {"Usage: tarnwick-cli streams [--json] SOURCE PATH\n"
          "Lists the streams of one file or folder (C:\\dir\\file, C:\\ for the root):\n"
          "name and size per line, or JSON Lines {\"file\":...,\"stream\":...,\"size\":...}.\n",
          streamsVerb}},
        {"cat",
         {"Usage: tarnwick-cli cat SOURCE STREAMPATH\n"
          "Writes the exact bytes of one stream (C:\\dir\\file:name) to standard output.\n",
          catVerb}},
        {"rm",
         {"Usage: tarnwick-cli rm SOURCE STREAMPATH...\n"
          "Deletes those streams and nothing else. The source is opened read-write for\n"
          "the removal only.\n",
          rmVerb}},
        {"md5",
         {"Usage: tarnwick-cli md5 SOURCE STREAMPATH...\n"
          "Prints the MD5 of each stream's bytes, as md5sum prints it.\n",
          md5Verb}},
        {"scan",
         {"Usage: tarnwick-cli scan [--ignore-safe] [--json] SOURCE...\n"
          "Scans each source whole and prints one line per stream found: file, stream\n"
          "name and size (tab-separated), or JSON Lines with --json. --ignore-safe\n"
          "leaves out streams with a well-known harmless name (such as Zone.Identifier).\n"
          "The totals go to standard error.\n",
          [](Context& ctx, std::vector<std::string>& args) {
              const bool json = hasOption(args, "--json");
              const bool ignoreSafe = hasOption(args, "--ignore-safe");
              if (rejectUnknownOptions(ctx, args) || args.empty()) {
                  return exitUsage;
              }
              return runScan(ctx.out, ctx.err, ctx.progress, args, json, ignoreSafe);
          }}},
    };
    return table;
}

} // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? err : out) << generalUsage;
        return args.empty() ? exitUsage : exitOk;
    }
    const auto verb = verbs().find(args[0]);
    if (verb == verbs().end()) {
        err << "tarnwick-cli: unknown verb '" << args[0] << "'\n\n" << generalUsage;
        return exitUsage;
    }
    args.erase(args.begin());
    if (hasOption(args, "--help") || hasOption(args, "-h")) {
        out << verb->second.usage;
        return exitOk;
    }
    Context ctx{out, err, &err == &std::cerr && ::isatty(STDERR_FILENO)};
    platform::takeSkippedEntries(); // left over from an earlier run in this process
    int status = verb->second.run(ctx, args);
    if (status == exitUsage) {
        err << verb->second.usage;
    }
    // What the run had to leave out is named, so that a damaged volume never
    // passes for a clean one.
    std::size_t dropped = 0;
    const auto skipped = platform::takeSkippedEntries(&dropped);
    for (const auto& entry : skipped) {
        err << "tarnwick-cli: " << printable(entry.path) << ": "
            << printable(fromUtf8(entry.reason)) << "\n";
    }
    if (dropped > 0) {
        err << "tarnwick-cli: " << dropped << " more entries were left out\n";
    }
    if ((!skipped.empty() || dropped > 0) && status == exitOk) {
        status = exitFailed;
    }
    return status;
}

} // namespace tarnwick::cli
