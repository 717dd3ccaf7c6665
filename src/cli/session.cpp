// SPDX-License-Identifier: GPL-3.0-or-later
#include "session.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "output.h"
#include "tarnwick/engine/volume_queries.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/source_roots.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {

// Does nothing until setProgress has registered a line; print, error and checkOutput call it so
// that their text does not mix with the progress line.
void Session::clearProgress() {
    if (progressLine_) {
        progressLine_->finish();
    }
}

void Session::checkOutput() {
    // Reports a failed standard output only once. errno is read first because clearProgress and
    // the writes to err_ below may change it. Callers set errno to 0 before writing, so a 0 here
    // means the stream failed with no system code, and no reason is added to the message.
    if (!out_ && !outputReported_) {
        const int code = errno;
        // Once outputFailed_ is set, print, write and finishOutput stop writing to standard output
        // for the rest of the run.
        outputFailed_ = outputReported_ = true;
        clearProgress();
        err_ << programName << ": " << (verb.empty() ? "" : verb + ": ")
             << "write error on standard output"
             << (code != 0 ? std::string(": ") + std::strerror(code) : std::string()) << "\n"
             << std::flush;
    }
}

bool Session::print(const std::string& text) {
    if (outputFailed_) {
        return false;
    }
    clearProgress();
    // Cleared so that a code left over from an earlier call is not reported as the cause of this
    // write's failure.
    errno = 0;
    out_ << text;
    checkOutput();
    return !outputFailed_;
}

// Unlike print, this leaves the progress line alone and returns nothing; callers learn of a
// failure through outputFailed().
void Session::write(const char* data, std::size_t size) {
    if (outputFailed_) {
        return;
    }
    errno = 0;
    out_.write(data, std::streamsize(size));
    checkOutput();
}

void Session::error(const std::string& message) {
    clearProgress();
    err_ << programName << ": " << (verb.empty() ? "" : verb + ": ") << message << "\n"
         << std::flush;
}

std::string Session::plain(std::u16string_view text) const {
    return nulEnds ? wtf8(text) : shellQuoted(text);
}

// Returns false when the flush fails, and also when an earlier write had already failed, in which
// case it does not flush again.
bool Session::finishOutput() {
    if (!outputFailed_) {
        errno = 0;
        out_.flush();
        checkOutput();
    }
    return !outputFailed_;
}

void Session::gatherSkipped(std::u16string_view dropPrefix, bool dropAll) {
    std::size_t dropped = 0;
    // `dropped` counts the entries the platform itself had to discard, so skippedDropped() adds
    // those to the ones discarded here at the cap.
    auto entries = platform::takeSkippedEntries(&dropped);
    skippedDropped_ += dropped;
    for (auto& entry : entries) {
        // For example, the prefix "C:\f:good" drops the made-up "C:\f:good:bad". Entries dropped
        // this way are neither counted nor recorded in seen_.
        const bool other = dropAll || (!dropPrefix.empty() &&
                                       std::u16string_view(entry.path).starts_with(dropPrefix));
        // The same path and reason reported twice are kept once; the same path with another reason
        // is kept as a separate entry.
        if (other || seen_.count({entry.path, entry.reason})) {
            continue;
        }
        // As the platform's own list: a corrupt volume cannot exhaust memory.
        if (skipped_.size() >= 10000) {
            ++skippedDropped_;
            continue;
        }
        seen_.emplace(entry.path, entry.reason);
        skipped_.push_back(std::move(entry));
    }
}

bool splitStreamPath(const std::u16string& path, std::u16string& file, std::u16string& name) {
    // The search starts at index 2 to pass the colon of "C:". So "C:\dir\f:s" splits into
    // "C:\dir\f" and "s", while "C:\f:" (empty name) and "C:\f:s:x" (a second colon) are refused.
    const auto colon = path.find(u':', 2);
    if (colon == std::u16string::npos || colon + 1 >= path.size() ||
        path.find(u':', colon + 1) != std::u16string::npos) {
        return false;
    }
    file = path.substr(0, colon);
    name = path.substr(colon + 1);
    return true;
}

std::optional<Source> attachNtfsSource(Session& session, const std::string& hostPath) {
    // Inside a mounted NTFS file system the mount root is attached; any other path is attached as
    // given. Notes are reported even when the attach succeeds.
    const std::string root = platform::ntfsMountRootOf(hostPath);
    const auto attached = platform::attachSource(root.empty() ? hostPath : root);
    for (const auto& note : attached.notes) {
        session.error(note);
    }
    if (!attached.ok) {
        // A path like "D:\x" that fails to attach gets a hint about --path instead of the
        // platform's error text.
        const bool volumeLike = hostPath.size() >= 3 && hostPath[1] == ':' &&
                                (hostPath[2] == '\\' || hostPath[2] == '/') &&
                                std::isalpha(static_cast<unsigned char>(hostPath[0]));
        session.error(volumeLike
                          ? hostPath + ": not a source; a folder inside a source is named with "
                                       "--path, a file after the source"
                          : attached.error);
        return std::nullopt;
    }
    if (!IsNTFSDrive(attached.letter)) {
        TVolumeInfo info;
        GetVolumeInfo(attached.letter, info);
        session.error(hostPath + ": not on an NTFS file system (" +
                      platform::toUtf8(info.FileSystemName) + ")");
        return std::nullopt;
    }
    Source source{attached.letter, std::u16string{attached.letter, u':', u'\\'}, {}};
    for (const char16_t letter : attached.letters) {
        source.letters += letter;
    }
    // Makes sure letters holds at least the source's own letter.
    if (source.letters.empty()) {
        source.letters = std::u16string(1, attached.letter);
    }
    // Only for a mounted file system: the folder is used when it lies on the attached letter and
    // is longer than the bare root "X:\"; otherwise the source stays at its root.
    if (!root.empty()) {
        const auto folder = platform::hostToVolumePath(hostPath);
        if (folder.size() > 3 && folder[0] == attached.letter) {
            source.folder = folder;
        }
    }
    return source;
}

namespace {

// "file:name:$DATA" is how the system lists a stream; the type is the only
// one a stream can have. A lone "file:$DATA" names a stream called $DATA.
void dropDataType(std::u16string& path) {
    // Starts at index 2 to pass the drive colon. "C:\f:s:$DATA" becomes "C:\f:s", matching the
    // type without regard to case; "C:\f:$DATA" has only one colon after the drive, so it is kept.
    const auto nameColon = path.find(u':', 2);
    const auto typeColon =
        nameColon == std::u16string::npos ? nameColon : path.find(u':', nameColon + 1);
    if (typeColon != std::u16string::npos &&
        platform::asciiLower(std::u16string_view(path).substr(typeColon)) == u":$data") {
        path.erase(typeColon);
    }
}

struct Reference {
    char16_t letter = 0;
    // The record number is in the low 48 bits and the sequence in the high 16, as referenceText
    // unpacks them.
    std::uint64_t value = 0;
    std::string rest; // ":name" or empty
};

bool looksLikeReference(const std::string& argument) {
    return argument.size() >= 3 && std::isalpha(static_cast<unsigned char>(argument[0])) &&
           argument[1] == ':' && argument[2] == '#';
}

// "C:#1234-5:name" -> C, 1234 | 5 << 48, ":name". False when malformed.
bool parseReference(const std::string& argument, Reference& out) {
    if (!looksLikeReference(argument)) {
        return false;
    }
    std::size_t at = 3;
    // Reads decimal digits and fails as soon as the value passes the limit, so the 64-bit value
    // never overflows. It also fails when there are no digits at all.
    const auto number = [&](std::uint64_t limit, std::uint64_t& value) {
        const std::size_t start = at;
        value = 0;
        while (at < argument.size() && std::isdigit(static_cast<unsigned char>(argument[at]))) {
            value = value * 10 + std::uint64_t(argument[at++] - '0');
            if (value > limit) {
                return false;
            }
        }
        return at > start;
    };
    std::uint64_t record = 0, sequence = 0;
    if (!number((std::uint64_t(1) << 48) - 1, record)) {
        return false;
    }
    if (at < argument.size() && argument[at] == '-') {
        ++at;
        if (!number(0xFFFF, sequence)) {
            return false;
        }
    }
    // Anything after the numbers must start the ":name" part, so "C:#12x" is refused.
    // "c:#1234-5:s" gives 'C', 1234 | 5 << 48 and ":s".
    if (at < argument.size() && argument[at] != ':') {
        return false;
    }
    out.letter = char16_t(std::toupper(static_cast<unsigned char>(argument[0])));
    out.value = record | sequence << 48;
    out.rest = argument.substr(at);
    return true;
}

} // namespace

std::string referenceText(std::uint64_t reference) {
    if (reference == 0) {
        return {};
    }
    // For example, 1234 | 5 << 48 gives "1234-5", and a sequence of 0 gives "1234".
    const std::uint64_t record = reference & 0xFFFFFFFFFFFFull;
    const std::uint64_t sequence = reference >> 48;
    return std::to_string(record) + (sequence ? "-" + std::to_string(sequence) : "");
}

std::optional<Operand> resolveOperand(Session& session, const Source& source,
                                      const std::string& argument) {
    Reference ref;
    // Anything that is not a reference goes through volumePath with reference 0. A reference uses
    // its own letter, not the source's.
    if (!parseReference(argument, ref)) {
        return Operand{volumePath(source, argument), 0};
    }
    Operand operand;
    operand.reference = ref.value;
    auto& p = platform::currentPlatform();
    if (const platform::DWORD err =
            platform::pathOfReference(ref.letter, ref.value, operand.path)) {
        // Stored as the last error so that lastErrorText describes the failed lookup.
        p.setLastError(err);
        session.error(shellQuoted(platform::fromUtf8(argument)) + ": " + lastErrorText());
        return std::nullopt;
    }
    if (!ref.rest.empty()) {
        // Removes the trailing '\' so that ":s" attaches to the file's name. The root "C:\" keeps
        // it, giving "C:\:s", the same form volumePath makes of "C::s".
        if (operand.path.back() == u'\\' && operand.path.size() > 3) {
            operand.path.pop_back();
        }
        operand.path += fromWtf8(ref.rest).value_or(platform::fromUtf8(ref.rest));
        dropDataType(operand.path);
    }
    return operand;
}

std::u16string volumePath(const Source& source, const std::string& argument) {
    // Taken as written: a '\' is a separator, never the start of an escape,
    // so that "C:\data\x41" cannot come to mean another folder.
    std::u16string path = fromWtf8(argument).value_or(platform::fromUtf8(argument));
    for (auto& c : path) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    // The drive letter is upper-cased by subtracting 32, so "c:/a" becomes "C:\a".
    if (path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'))) {
        if (path[0] >= u'a') {
            path[0] = char16_t(path[0] - 32);
        }
        if (path.size() >= 3 && path[2] == u':') {
            path.insert(2, 1, u'\\'); // "C::name", as a scan's "C:" and a name make it
        }
    } else if (!path.empty() && path[0] == u'\\') {
        // Every leading '\' is removed before the source's root is put in front, so "\\x" becomes
        // "C:\x".
        while (!path.empty() && path[0] == u'\\') {
            path.erase(0, 1);
        }
        path = std::u16string{source.letter, u':', u'\\'} + path;
    } else {
        std::u16string folder = source.folder;
        // Adds a separator unless the folder already ends in one, as the root "C:\" does. With the
        // folder "C:\Users", "a/b" becomes "C:\Users\a\b".
        if (folder.back() != u'\\') {
            folder += u'\\';
        }
        path = folder + path;
    }
    dropDataType(path);
    return path;
}

std::optional<std::string> pathProblem(const std::string& argument) {
    // UTF-8 is checked first. Among arguments that are valid UTF-8, only those shaped like a
    // reference ("X:#") are parsed further; any other argument passes.
    if (!fromWtf8(argument)) {
        return shellQuoted(platform::fromUtf8(argument)) +
               ": not valid UTF-8, so no NTFS name can match it";
    }
    Reference ref;
    if (looksLikeReference(argument) && !parseReference(argument, ref)) {
        return shellQuoted(platform::fromUtf8(argument)) +
               ": not a file reference (C:#RECORD-SEQUENCE, then :NAME for a stream)";
    }
    return std::nullopt;
}

} // namespace tarnwick::cli
