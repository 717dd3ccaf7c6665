// SPDX-License-Identifier: GPL-3.0-or-later
#include "rm_verb.h"

#include <algorithm>
#include <map>
#include <memory>

#include "output.h"
#include "report_targets.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/keep_folder.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/stream_restore.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {

const char* const rmUsage =
    "Usage: tarnwick-cli rm [OPTION]... SOURCE STREAMPATH...\n"
    "  or:  tarnwick-cli rm [OPTION]... --from REPORT SOURCE [STREAMPATH]...\n"
    "Deletes those streams and nothing else. The source is opened read-write for\n"
    "the removal only. A stream named by reference (C:#RECORD-SEQUENCE:name) is\n"
    "deleted only while that record still holds that file.\n"
    "\n"
    "  --from REPORT      also the streams a scan's JSON Lines report lists (\"-\":\n"
    "                     standard input). A row is deleted only while its file\n"
    "                     reference (record and sequence) still leads to the row's\n"
    "                     path; other rows are refused with the reason\n"
    "  --keep-in DIR      before the deletes, copy each stream into the folder DIR\n"
    "                     (made when missing) with a line in DIR/manifest.jsonl:\n"
    "                     volume serial, file reference, path, exact name, size,\n"
    "                     SHA-256, time and the copy's name. A stream is deleted only\n"
    "                     once its copy is flushed and read back with that SHA-256;\n"
    "                     'restore' writes it back\n"
    "  -n, --dry-run      print what would be deleted and what is protected or\n"
    "                     refused, tab-separated (\"delete\", \"protected\" or \"refused\",\n"
    "                     the path, the size or the reason); nothing is written\n"
    "\n"
    "Example, with plan written by the scan's JSON output:\n"
    "  tarnwick-cli rm --dry-run --from plan disk.img\n";

// Each entry gives the long name, the short name and whether the option takes a value; --from and
// --keep-in take one, --dry-run does not.
std::vector<OptionSpec> rmOptions() {
    return {{"--from", "", true}, {"--keep-in", "", true}, {"--dry-run", "-n", false}};
}

namespace {

// Why the delete of `target` would be refused, or empty when it would go;
// `protectedWhy` is set for a stream the file or volume needs. Reads only.
std::string whyNotDeleted(const StreamTarget& target, std::string& protectedWhy,
                          std::int64_t& size) {
    auto& p = platform::currentPlatform();
    if (target.reference != 0) {
        const std::uint64_t now = platform::fileReferenceOf(target.file);
        // A reference that carries a sequence number is compared whole. One with a record number
        // only, as "1234" parses, is compared with the low 48 bits of the current reference.
        // Example: target 1234 and now 1234 | 7 << 48 give 1234 under the mask, so they match.
        const std::uint64_t mask = target.reference >> 48 ? ~std::uint64_t(0) : 0xFFFFFFFFFFFFull;
        // A reference of 0 means the file can no longer be found at its path.
        if (now == 0) {
            p.setLastError(platform::error::FileNotFound);
            return lastErrorText();
        }
        if ((now & mask) != target.reference) {
            p.setLastError(platform::error::ChangedSinceScan);
            return lastErrorText();
        }
    }
    TADSObjectArray streams;
    // If the streams cannot be listed, the listing's own failure is what lastErrorText gives.
    if (!TFileADS(target.file).EnumStreams(streams)) {
        return lastErrorText();
    }
    // The names are compared exactly, unit by unit, so a stream whose name differs only in case
    // does not match.
    const auto exact = std::find_if(streams.begin(), streams.end(),
                                    [&](const TADSObject& s) { return s.Name == target.name; });
    if (exact == streams.end()) {
        p.setLastError(platform::error::FileNotFound);
        return lastErrorText();
    }
    // size is set once the stream is found, protected or not.
    size = exact->Size;
    protectedWhy = platform::protectedStreamReasonOf(target.file, target.name);
    // A protected stream is refused with the reason it is protected; an empty result means the
    // delete would go.
    return protectedWhy;
}

int dryRun(Session& session, const std::vector<StreamTarget>& targets,
           const std::vector<RefusedRow>& refused) {
    int status = exitOk;
    std::size_t going = 0;
    // Refused rows come first, and each of them fails the run.
    for (const auto& row : refused) {
        session.print("refused\t" + session.plain(row.path) + "\t" + row.reason + "\n");
        status = exitFailed;
    }
    for (const auto& target : targets) {
        const OtherEntriesIgnored others(session, {}, true);
        std::string protectedWhy;
        std::int64_t size = 0;
        // Only reads are done here, so the dry run changes nothing on disk.
        const std::string why = whyNotDeleted(target, protectedWhy, size);
        if (why.empty()) {
            session.print("delete\t" + session.plain(target.path()) + "\t" + std::to_string(size) +
                          "\n");
            ++going;
        } else {
            session.print(std::string(protectedWhy.empty() ? "refused" : "protected") + "\t" +
                          session.plain(target.path()) + "\t" + why + "\n");
            status = exitFailed;
        }
    }
    // The total includes refused rows. Example: 3 targets with 2 deletable and 1 refused row print
    // "2 of 4".
    session.error("dry run, nothing was changed: " + std::to_string(going) + " of " +
                  std::to_string(targets.size() + refused.size()) + " streams would be deleted");
    return session.finishOutput() ? status : exitFailed;
}

// Copies each target's stream into the folder, inside the write sessions
// already open, so that nothing changes a stream between its copy and its
// delete. A target whose copy is not kept gets deletable false. A target
// gets the reference of the file kept from, so that its delete takes no other.
bool keepCopies(Session& session, KeepFolder& folder, std::vector<StreamTarget>& targets,
                std::vector<bool>& deletable) {
    // ok turns false on any target whose copy is not kept; the other targets still get their
    // copies.
    bool ok = true;
    std::vector<std::size_t> copied;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        StreamTarget& t = targets[i];
        const OtherEntriesIgnored others(session, {}, true);
        const auto refuse = [&](const std::string& why) {
            session.error(printable(t.path()) + ": not deleted: " + why);
            deletable[i] = false;
            ok = false;
        };
        std::string protectedWhy, why;
        std::int64_t size = 0;
        // Exact names only, never a case twin's bytes; a stream that is
        // protected or gone is not kept, and its delete names the reason.
        if (!whyNotDeleted(t, protectedWhy, size).empty()) {
            continue;
        }
        // The restore later finds the file by this reference and the volume's serial. A reference
        // with no sequence number in its top 16 bits, or a serial of 0, gives it nothing to go by.
        const std::uint64_t reference = platform::fileReferenceOf(t.file);
        const std::uint64_t serial = platform::volumeSerialOf(t.file[0]);
        if (reference >> 48 == 0 || serial == 0) {
            refuse("this volume gives no file reference or serial number to restore by, so "
                   "no copy can be kept");
            continue;
        }
        if (!folder.copy(t.file, t.name, reference, serial, why)) {
            refuse("no copy could be kept: " + why);
            continue;
        }
        // The target now carries the full current reference, so its delete takes no other file.
        t.reference = reference;
        copied.push_back(i);
    }
    // results is read by index: results[k] belongs to the copy of targets[copied[k]], in the order
    // the copies were made. An empty entry means the copy was kept.
    const auto results = folder.commit();
    for (std::size_t k = 0; k < copied.size(); ++k) {
        if (!results[k].empty()) {
            const StreamTarget& t = targets[copied[k]];
            session.error(printable(t.path()) + ": not deleted: " + results[k]);
            deletable[copied[k]] = false;
            ok = false;
        }
    }
    return ok;
}

} // namespace

int rmVerb(Session& session, const ParsedOptions& parsed) {
    const auto reports = parsed.all("--from");
    // operands[0] is the source. At least one stream path must follow it unless --from lists the
    // streams.
    if (parsed.operands.size() < 2 && reports.empty()) {
        session.error("missing STREAMPATH operand");
        return exitUsage;
    }
    if (reports.size() > 1) {
        session.error("--from is given once");
        return exitUsage;
    }
    const auto source = attachNtfsSource(session, parsed.operands[0]);
    if (!source) {
        return exitFailed;
    }
    int status = exitOk;
    std::vector<StreamTarget> targets;
    std::vector<RefusedRow> refused;
    // Each bad operand fails the run, but the other operands still go ahead.
    for (std::size_t i = 1; i < parsed.operands.size(); ++i) {
        const auto operand = resolveOperand(session, *source, parsed.operands[i]);
        if (!operand) {
            status = exitFailed;
            continue;
        }
        // A stream named by reference keeps that reference, so its delete checks it.
        StreamTarget target{{}, {}, operand->reference};
        if (!splitStreamPath(operand->path, target.file, target.name)) {
            session.error(printable(operand->path) +
                          ": not a stream path (FILE:NAME); files are never deleted");
            status = exitFailed;
            continue;
        }
        targets.push_back(std::move(target));
    }
    if (!reports.empty()) {
        const OtherEntriesIgnored others(session, {}, true);
        ReportTargets listed = readReportTargets(*source, reports.front());
        if (!listed.error.empty()) {
            session.error(listed.error + "; nothing was deleted");
            return exitFailed;
        }
        for (auto& target : listed.targets) {
            // A stream both named and listed is deleted once.
            if (std::none_of(targets.begin(), targets.end(), [&](const StreamTarget& t) {
                    return t.file == target.file && t.name == target.name;
                })) {
                targets.push_back(std::move(target));
            }
        }
        refused = std::move(listed.refused);
    }
    // The dry run's own failure comes first; otherwise failures from the operands decide the
    // result.
    if (parsed.has("--dry-run")) {
        const int dry = dryRun(session, targets, refused);
        return dry != exitOk ? dry : status;
    }
    // Refused rows are reported but never stop the deletes of the other targets.
    for (const auto& row : refused) {
        session.error(printable(row.path) + ": refused: " + row.reason);
        status = exitFailed;
    }
    // One write session per volume for all the streams named.
    std::map<char16_t, std::unique_ptr<platform::WriteBatch>> batches;
    // Every volume's session is open before any copy or delete, so the copies in keepCopies are
    // made inside it.
    for (const auto& target : targets) {
        if (!batches.count(target.file[0])) {
            batches[target.file[0]] = std::make_unique<platform::WriteBatch>(target.file[0]);
        }
    }
    std::vector<bool> deletable(targets.size(), true);
    if (parsed.has("--keep-in")) {
        std::string why;
        // When --keep-in is given more than once, the last folder is used.
        const auto folder = KeepFolder::open(parsed.all("--keep-in").back(), false, why);
        if (!folder) {
            session.error(why + "; nothing was deleted");
            return exitFailed;
        }
        // Streams whose copy was kept are still deleted when others failed.
        if (!keepCopies(session, *folder, targets, deletable)) {
            status = exitFailed;
        }
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const StreamTarget& target = targets[i];
        if (!deletable[i]) {
            continue;
        }
        // The delete answers for its own stream only: siblings no path can
        // carry are not its failure.
        const OtherEntriesIgnored others(session, {}, true);
        // A reference goes on to the delete, which then refuses a record
        // that holds another file by the time it writes.
        if (!TFileADS(target.file).DeleteStream(target.name, target.reference)) {
            session.error(printable(target.path()) + ": " + lastErrorText());
            status = exitFailed;
        }
    }
    // The deletes count as done only once each volume has written them back
    // and shown them from the disk.
    for (auto& [letter, batch] : batches) {
        // Each volume's session is finished, even after an earlier one has failed.
        if (const platform::DWORD err = batch->finish()) {
            platform::currentPlatform().setLastError(err);
            session.error(platform::toUtf8(std::u16string{letter, u':'}) +
                          " the deletes on this volume are not confirmed: " + lastErrorText());
            status = exitFailed;
        }
    }
    return status;
}

} // namespace tarnwick::cli
