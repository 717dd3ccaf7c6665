// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every verb shares: the output streams with their failure handling, the
// progress line that must be cleared before anything else is written, and
// attaching a source the same way for every verb.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "progress.h"
#include "tarnwick/engine/error_text.h"
#include "tarnwick/platform/skipped_entries.h"

namespace tarnwick::cli {

inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;
inline constexpr const char* programName = "tarnwick-cli";

class Session {
public:
    Session(std::ostream& out, std::ostream& err, bool progress)
        : out_(out), err_(err), progress_(progress) {}

    std::ostream& err() { return err_; }
    bool progressWanted() const { return progress_ && !quiet; }

    // Writes result text to standard output, clearing any progress line
    // first. False once standard output has failed (the run should stop).
    bool print(const std::string& text);
    void write(const char* data, std::size_t size);
    // "tarnwick-cli: VERB: " + message, on standard error ("tarnwick-cli: "
    // before a verb is known).
    void error(const std::string& message);
    // Flushes standard output; on failure reports it once. False then.
    bool finishOutput();
    bool outputFailed() const { return outputFailed_; }

    // The progress line currently on screen, cleared before other output.
    void setProgress(Progress* progress) { progressLine_ = progress; }
    void clearProgress();

    // Moves the platform's reports of entries left out into the run's list,
    // dropping those whose path starts with dropPrefix (dropAll: every one).
    void gatherSkipped(std::u16string_view dropPrefix = {}, bool dropAll = false);
    const std::vector<platform::SkippedEntry>& skipped() const { return skipped_; }
    std::size_t skippedDropped() const { return skippedDropped_; }

    bool quiet = false;
    std::string verb;     // the verb being run, for the messages' prefix
    bool nulEnds = false; // -0: records end with NUL, names are printed exactly
    // The end of one plain record: a newline, or NUL under -0.
    char recordEnd() const { return nulEnds ? '\0' : '\n'; }
    // A name or path in a plain record: quoted for a shell, or under -0 its
    // exact bytes (WTF-8), as a NUL-separated list carries them.
    std::string plain(std::u16string_view text) const;

private:
    void checkOutput();

    std::ostream& out_;
    std::ostream& err_;
    bool progress_;
    bool outputFailed_ = false;
    bool outputReported_ = false;
    Progress* progressLine_ = nullptr;
    std::vector<platform::SkippedEntry> skipped_;
    std::set<std::pair<std::u16string, std::string>> seen_;
    std::size_t skippedDropped_ = 0;
};

// While one stream is read, the platform reports entries other than that
// stream: opening "f:good" names each sibling stream no path can carry under
// a made-up path ("f:good:bad"), and finding f may name entries of its
// folder. Reading one stream does not answer for them; those that start
// with `prefix` (all, when `all`) are dropped. Earlier reports stay.
class OtherEntriesIgnored {
public:
    OtherEntriesIgnored(Session& session, std::u16string prefix, bool all = false)
        : session_(session), prefix_(std::move(prefix)), all_(all) {
        session_.gatherSkipped();
    }
    ~OtherEntriesIgnored() { session_.gatherSkipped(prefix_, all_); }
    OtherEntriesIgnored(const OtherEntriesIgnored&) = delete;
    OtherEntriesIgnored& operator=(const OtherEntriesIgnored&) = delete;

private:
    Session& session_;
    std::u16string prefix_;
    bool all_;
};

// One attached source: its drive letter and the volume path of the folder the
// user named (the root for an image or device, C:\Users for mnt/Users inside a
// mounted NTFS file system).
struct Source {
    char16_t letter = 0;
    std::u16string folder; // "C:\" or "C:\Users"
    // Every letter the source gave (a disk's NTFS partitions, its shadow
    // copies), the first being `letter`.
    std::u16string letters;
};

// Attaches a source and checks that it is NTFS; names the reason otherwise.
std::optional<Source> attachNtfsSource(Session& session, const std::string& hostPath);

// A path operand as a volume path, taken literally: "C:\dir\f" as given
// (letter upper-cased), "\dir\f" on the source's volume, "dir/f" inside the
// source's folder; '/' works as '\'; "f:name:$DATA" is "f:name"; "C::name" is
// a stream of the root. Nothing is un-escaped.
std::u16string volumePath(const Source& source, const std::string& argument);

// An operand resolved to a volume path. The reference form names a file by
// its MFT reference as a scan's JSON and CSV give it, "C:#RECORD-SEQUENCE" or
// "C:#RECORD", then ":NAME" for one of its streams; no path has this form (a
// path after the letter starts with '\'). `reference` is the typed one, so
// that a delete refuses a record reused since; 0 for a path.
struct Operand {
    std::u16string path;
    std::uint64_t reference = 0;
};

// The operand as a volume path, a reference looked up on the volume. Null
// with the reason reported when the reference leads to no file.
std::optional<Operand> resolveOperand(Session& session, const Source& source,
                                      const std::string& argument);

// "1234-5", or "1234" where the volume has no sequence numbers; empty for 0.
std::string referenceText(std::uint64_t reference);

// What makes an argument unusable as a path (bytes that are no UTF-8, a
// malformed reference), or nothing. Checked before a verb starts, so that no verb acts on part of a
// command line.
std::optional<std::string> pathProblem(const std::string& argument);

// Splits "C:\dir\file:name" at the colon that starts the stream name. No
// stream name holds ':', so "file:name:type" with any type but $DATA (which
// volumePath takes off) names no stream.
bool splitStreamPath(const std::u16string& path, std::u16string& file, std::u16string& name);

} // namespace tarnwick::cli
