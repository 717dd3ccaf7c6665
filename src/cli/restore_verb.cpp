// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore_verb.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "output.h"
#include "tarnwick/engine/keep_folder.h"
#include "tarnwick/engine/kept_streams.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/stream_restore.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {

const char* const restoreUsage =
    "Usage: tarnwick-cli restore SOURCE MANIFEST [COPY]...\n"
    "Writes the streams that rm kept in a folder back into their files: every\n"
    "stream the manifest (a folder's manifest.jsonl) lists, or those whose copies\n"
    "are named (\"64-1.1\", the manifest's \"copy\"). Each is written into the file\n"
    "its MFT reference names, on the volume with its serial number, and only when\n"
    "the kept copy still has its SHA-256. A stream is refused when its file is\n"
    "gone or is another file since, when the file has a stream of that name, when\n"
    "the source is in use elsewhere, or when the copy was altered. A line\n"
    "\"restored\" and the path is printed once the stream is read back from the disk.\n";

namespace {

// A manifest line's number, with the kept stream that the line records.
struct Entry {
    std::size_t line = 0;
    KeptStream kept;
};

} // namespace

int restoreVerb(Session& session, const ParsedOptions& parsed) {
    // The first operand is the source; the second is the manifest; any after it name copies.
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    const std::string manifest = parsed.operands[1];
    std::ifstream in(manifest, std::ios::binary);
    if (!in) {
        session.error(manifest + ": cannot be read");
        return exitFailed;
    }
    // The keep folder is the manifest's own directory. A bare file name has an empty parent, so
    // "." is used for it.
    std::string folderPath = std::filesystem::path(manifest).parent_path().string();
    std::string why;
    const auto folder = KeepFolder::open(folderPath.empty() ? "." : folderPath, true, why);
    if (!folder) {
        session.error(why);
        return exitFailed;
    }
    int status = exitOk;
    // When the set is empty, every valid line is restored; otherwise only lines whose "copy" is
    // named.
    const std::set<std::string> wanted(parsed.operands.begin() + 2, parsed.operands.end());
    std::set<std::string> found;
    std::vector<Entry> entries;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        // A bad line fails the run but does not stop the others.
        const auto kept = parseManifestLine(line, why);
        if (!kept) {
            // Any other line still stands on its own checks.
            session.error(manifest + ":" + std::to_string(number) + ": not a line of a manifest (" +
                          why + ")");
            status = exitFailed;
            continue;
        }
        if (!wanted.empty() && !wanted.count(kept->copy)) {
            continue;
        }
        found.insert(kept->copy);
        entries.push_back({number, *kept});
    }
    // A named copy that no valid line lists is reported, and so is one whose line failed to parse.
    for (const auto& copy : wanted) {
        if (!found.count(copy)) {
            session.error(shellQuoted(platform::fromUtf8(copy)) +
                          ": the manifest lists no such copy");
            status = exitFailed;
        }
    }
    // Every letter of the source by its serial number: a stream goes back
    // only to the volume it was kept from.
    std::map<std::uint64_t, char16_t> letters;
    // A letter with no serial (0) cannot take anything back. If two letters share a serial,
    // emplace keeps the first one.
    for (const char16_t letter : source->letters) {
        if (const std::uint64_t serial = platform::volumeSerialOf(letter)) {
            letters.emplace(serial, letter);
        }
    }
    // One write session per volume, opened before the first stream is written to it and held open
    // until the finish below.
    std::map<char16_t, std::unique_ptr<platform::WriteBatch>> batches;
    std::map<char16_t, std::vector<std::pair<std::u16string, std::uint64_t>>> restored;
    auto& p = platform::currentPlatform();
    for (const auto& entry : entries) {
        const KeptStream& kept = entry.kept;
        const std::string name = printable(kept.file + u":" + kept.stream);
        // A stream goes only to the source letter whose volume serial matches the one recorded
        // when the stream was kept.
        const auto volume = letters.find(kept.volumeSerial);
        if (volume == letters.end()) {
            session.error(name + ": refused: it was kept from another volume than this source's");
            status = exitFailed;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        // Fills bytes with the kept copy, or gives the reason why it cannot.
        if (!folder->read(kept, bytes, why)) {
            session.error(name + ": refused: " + why);
            status = exitFailed;
            continue;
        }
        const char16_t letter = volume->second;
        // The session is opened before the write is tried, so its volume is finished below even
        // when every write to it fails.
        if (!batches.count(letter)) {
            batches[letter] = std::make_unique<platform::WriteBatch>(letter);
        }
        // The file is found by its reference on that volume, and the stream is written under its
        // exact recorded name.
        if (const platform::DWORD err = platform::restoreStreamOf(
                letter, kept.volumeSerial, kept.reference, kept.stream, bytes)) {
            p.setLastError(err);
            session.error(name + ": refused: " + lastErrorText());
            status = exitFailed;
            continue;
        }
        // Only the stream and reference are kept: the path is looked up again, after confirmation,
        // for printing.
        restored[letter].emplace_back(kept.stream, kept.reference);
    }
    // Written back and read again from the disk before anything is called
    // restored.
    for (auto& [letter, batch] : batches) {
        // If a volume's session fails to finish, all of that volume's streams are dropped from
        // restored, so none of them is printed.
        if (const platform::DWORD err = batch->finish()) {
            p.setLastError(err);
            session.error(
                platform::toUtf8(std::u16string{letter, u':'}) +
                " the streams written back on this volume are not confirmed: " + lastErrorText());
            status = exitFailed;
            restored.erase(letter);
        }
    }
    for (const auto& [letter, streams] : restored) {
        for (const auto& [stream, reference] : streams) {
            platform::Path path;
            // The path is taken from the reference as it stands now. A folder's trailing backslash
            // is removed, but the root "X:\" keeps its own.
            platform::pathOfReference(letter, reference, path);
            if (path.size() > 3 && path.back() == u'\\') {
                path.pop_back();
            }
            session.print("restored\t" + session.plain(path + u":" + stream) + "\n");
        }
    }
    // Output that could not be written fails the run, whatever the restores did.
    return session.finishOutput() ? status : exitFailed;
}

} // namespace tarnwick::cli
