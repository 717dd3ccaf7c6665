// SPDX-License-Identifier: GPL-3.0-or-later
#include "diff_verb.h"

#include <cctype>
#include <map>
#include <optional>
#include <utility>

#include "output.h"
#include "tarnwick/engine/stream_facts.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/search/find_file.h"

namespace tarnwick::cli {

namespace {

// The file path is compared as a plain string, both for choosing among a file's names and, letters
// aside, for samePath.
struct Seen {
    std::u16string file; // "C:\dir\file", "C:" for the root
    std::int64_t size = 0;
};
// A stream is the same stream on both letters when its file's MFT reference
// (record and sequence: a record reused since holds another file) and its
// name agree.
using Key = std::pair<std::uint64_t, std::u16string>;
using Inventory = std::map<Key, Seen>;

// Every named stream of the volume behind `letter`. False when the scan
// failed or stopped.
bool inventory(Session& session, char16_t letter, Inventory& streams) {
    // The callback fills streams while Execute() runs. Streams of one file reached under several
    // names share a key, and only the first Seen is kept.
    TStreamScanner scanner;
    scanner.OnStreamFound = [&](const std::u16string& file, const TADSObject& stream) {
        // The scanner's own reference is used when it gives one. Otherwise the file system is
        // asked, with a bare "C:" widened to "C:\" so that the root is opened and not the drive's
        // current folder.
        const std::uint64_t reference =
            scanner.FoundFileReference
                ? scanner.FoundFileReference
                : platform::fileReferenceOf(file.size() == 2 ? file + u"\\" : file);
        auto [at, inserted] =
            streams.try_emplace({reference, stream.Name}, Seen{file, stream.Size});
        // A file with several names: the first name in path order stands for it.
        if (!inserted && file < at->second.file) {
            at->second.file = file;
        }
    };
    // ScanDrives takes a string of letters; here it holds just one.
    scanner.ScanDrives = std::u16string(1, letter);
    scanner.Execute();
    // An aborted scan still leaves what it found in streams, and the caller goes on to compare it.
    if (scanner.Finder().Aborted()) {
        session.error(platform::toUtf8(std::u16string{letter, u':'}) +
                      " the scan did not complete");
        return false;
    }
    return true;
}

std::optional<std::string> sha256Of(Session& session, const Seen& seen,
                                    const std::u16string& stream) {
    // The root is stored as "C:" and widened to "C:\" here, as in inventory.
    const std::u16string owner = seen.file.size() == 2 ? seen.file + u"\\" : seen.file;
    const OtherEntriesIgnored others(session, owner + u":");
    const StreamFacts facts = examineStream(owner, stream, HashChoice{false, true, false});
    // A failed read is reported with the stream's full path. nullopt lets the caller count the
    // failure and not treat the streams as equal.
    if (!facts.error.empty()) {
        session.error(printable(TFileADS::StreamPath(owner, stream)) + ": " + facts.error);
        return std::nullopt;
    }
    return facts.sha256;
}

// "D:", "d", "D:\" -> 'D'; 0 when the argument is no letter.
char16_t letterOf(const std::string& argument) {
    // For example, "d", "D:" and "D:/" give 'D'. "DE" gives 0 because its second character is not
    // ':', and "D:\x" gives 0 because it is too long.
    if (argument.empty() || argument.size() > 3 ||
        !std::isalpha(static_cast<unsigned char>(argument[0])) ||
        (argument.size() >= 2 && argument[1] != ':') ||
        (argument.size() == 3 && argument[2] != '\\' && argument[2] != '/')) {
        return 0;
    }
    return char16_t(std::toupper(static_cast<unsigned char>(argument[0])));
}

// Whether the file's path inside its volume differs, letters aside.
bool samePath(const Seen& a, const Seen& b) {
    // Drops the two leading characters (letter and colon) and compares the rest. "C:\a\f" and
    // "D:\a\f" are equal, and two roots compare as empty strings.
    return std::u16string_view(a.file).substr(2) == std::u16string_view(b.file).substr(2);
}

} // namespace

const char* const diffUsage =
    "Usage: tarnwick-cli diff [--json|-0] SOURCE LETTER LETTER\n"
    "Compares the named streams of two volumes the source gives, such as a shadow\n"
    "copy (the first LETTER) and the live volume (the second). Streams are matched\n"
    "by their file's MFT reference and their name, so that a renamed or moved\n"
    "file is the same file. One line per difference, tab-separated: what changed\n"
    "(added, removed, changed: size or SHA-256, moved: the path alone), the file's\n"
    "reference, the stream's path (on the second letter, on the first when\n"
    "removed), the sizes on the first and the second letter ('-' where absent),\n"
    "and for a file whose path differs its path on the first letter.\n"
    "\n"
    "  --json             JSON Lines {\"change\":...,\"reference\":...,\"file\":...,\n"
    "                     \"stream\":...,\"old_size\":...,\"size\":...,\"old_file\":...}\n"
    "  -0, --null         each record ended by NUL, names exactly\n";

std::vector<OptionSpec> diffOptions() {
    return {{"--json", "", false}, {"--null", "-0", false}};
}

int runDiff(Session& session, const ParsedOptions& parsed) {
    const bool json = parsed.has("--json");
    const char16_t first = letterOf(parsed.operands[1]);
    const char16_t second = letterOf(parsed.operands[2]);
    // Both letters are checked before the source is attached, so a malformed letter gives the
    // usage status without touching the source.
    for (const auto& [letter, argument] :
         {std::pair{first, parsed.operands[1]}, std::pair{second, parsed.operands[2]}}) {
        if (!letter) {
            session.error("'" + argument + "' is no drive letter (C: or C)");
            return exitUsage;
        }
    }
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    for (const char16_t letter : {first, second}) {
        // letters lists the volumes the source exposes; both letters must be among them.
        if (source->letters.find(letter) == std::u16string::npos) {
            session.error(platform::toUtf8(std::u16string{letter, u':'}) + " is not a volume of " +
                          parsed.operands[0] + " (see the volumes verb)");
            return exitFailed;
        }
    }
    int status = exitOk;
    Inventory before, after;
    // The second scan is skipped when the first fails. Output is still produced from whatever was
    // gathered, with status 1.
    if (!inventory(session, first, before) || !inventory(session, second, after)) {
        status = exitFailed;
    }
    // A removed stream is shown by its old path, all others by their new one. The old_file column
    // is only filled when both sides exist and their paths differ.
    const auto print = [&](const char* change, const Key& key, const Seen* was, const Seen* now) {
        const Seen& shown = now ? *now : *was;
        const bool moved = was && now && !samePath(*was, *now);
        std::string line;
        if (json) {
            line = "{\"change\":\"" + std::string(change) + "\",\"reference\":\"" +
                   referenceText(key.first) + "\",\"file\":" + jsonString(shown.file) +
                   ",\"stream\":" + jsonString(key.second) +
                   ",\"old_size\":" + (was ? std::to_string(was->size) : "null") +
                   ",\"size\":" + (now ? std::to_string(now->size) : "null") +
                   ",\"old_file\":" + (moved ? jsonString(was->file) : "null") + "}\n";
        } else {
            line = std::string(change) + "\t" + referenceText(key.first) + "\t" +
                   session.plain(shown.file + u":" + key.second) + "\t" +
                   (was ? std::to_string(was->size) : "-") + "\t" +
                   (now ? std::to_string(now->size) : "-") +
                   (moved ? "\t" + session.plain(was->file) : std::string()) + session.recordEnd();
        }
        return session.print(line);
    };
    // Both maps iterate in key order (reference, then name), so one merged pass pairs equal keys.
    // Before {(5,a),(7,b)} and after {(7,b),(9,c)} give removed 5:a, then a comparison of 7:b,
    // then added 9:c.
    auto a = before.begin();
    auto b = after.begin();
    while ((a != before.end() || b != after.end()) && !session.outputFailed()) {
        if (b == after.end() || (a != before.end() && a->first < b->first)) {
            print("removed", a->first, &a->second, nullptr);
            ++a;
        } else if (a == before.end() || b->first < a->first) {
            print("added", b->first, nullptr, &b->second);
            ++b;
        } else {
            // Differing sizes count as a change without hashing. Equal sizes are settled by
            // SHA-256. If either hash fails, the status becomes 1 and the pair can then only show
            // up as moved.
            bool changed = a->second.size != b->second.size;
            if (!changed) {
                const auto was = sha256Of(session, a->second, a->first.second);
                const auto now = sha256Of(session, b->second, b->first.second);
                if (!was || !now) {
                    status = exitFailed;
                } else {
                    changed = *was != *now;
                }
            }
            // A change takes precedence over a move: a file that both moved and changed prints
            // "changed", and its old path goes in the last column.
            if (changed) {
                print("changed", b->first, &a->second, &b->second);
            } else if (!samePath(a->second, b->second)) {
                print("moved", b->first, &a->second, &b->second);
            }
            ++a;
            ++b;
        }
    }
    // An output failure overrides any other status.
    return session.finishOutput() ? status : exitFailed;
}

} // namespace tarnwick::cli
