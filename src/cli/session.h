#pragma once
// What every verb shares: the output streams with their failure handling, the
// progress line that must be cleared before anything else is written, and
// attaching a source the same way for every verb.

#include <iosfwd>
#include <optional>
#include <string>

#include "progress.h"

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
    // "tarnwick-cli: " + message, on standard error.
    void error(const std::string& message);
    // Flushes standard output; on failure reports it once. False then.
    bool finishOutput();
    bool outputFailed() const { return outputFailed_; }

    // The progress line currently on screen, cleared before other output.
    void setProgress(Progress* progress) { progressLine_ = progress; }
    void clearProgress();

    bool quiet = false;

private:
    void checkOutput();

    std::ostream& out_;
    std::ostream& err_;
    bool progress_;
    bool outputFailed_ = false;
    bool outputReported_ = false;
    Progress* progressLine_ = nullptr;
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

// A path operand as a volume path: "C:\dir\f" as given (letter upper-cased),
// "\dir\f" on the source's volume, "dir/f" inside the source's folder. '/'
// works as '\', and the escapes of plain output are undone.
std::u16string volumePath(const Source& source, const std::string& argument);

// The system's text for the last platform error, or for a code.
std::string lastErrorText();

} // namespace tarnwick::cli
