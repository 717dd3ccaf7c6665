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

void Session::clearProgress() {
    if (progressLine_) {
        progressLine_->finish();
    }
}

void Session::checkOutput() {
    if (!out_ && !outputReported_) {
        const int code = errno;
        outputFailed_ = outputReported_ = true;
        clearProgress();
        err_ << programName << ": write error on standard output"
             << (code != 0 ? std::string(": ") + std::strerror(code) : std::string()) << "\n"
             << std::flush;
    }
}

bool Session::print(const std::string& text) {
    if (outputFailed_) {
        return false;
    }
    clearProgress();
    errno = 0;
    out_ << text;
    checkOutput();
    return !outputFailed_;
}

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
    err_ << programName << ": " << message << "\n" << std::flush;
}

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
    auto entries = platform::takeSkippedEntries(&dropped);
    skippedDropped_ += dropped;
    for (auto& entry : entries) {
        const bool other = dropAll || (!dropPrefix.empty() &&
                                       std::u16string_view(entry.path).starts_with(dropPrefix));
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

std::string lastErrorText() {
    auto& p = platform::currentPlatform();
    std::string text = platform::toUtf8(p.systemErrorMessage(p.lastError()));
    if (const std::string detail = platform::lastErrorDetail(); !detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

std::optional<Source> attachNtfsSource(Session& session, const std::string& hostPath) {
    const std::string root = platform::ntfsMountRootOf(hostPath);
    const auto attached = platform::attachSource(root.empty() ? hostPath : root);
    for (const auto& note : attached.notes) {
        session.error(note);
    }
    if (!attached.ok) {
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
    if (source.letters.empty()) {
        source.letters = std::u16string(1, attached.letter);
    }
    if (!root.empty()) {
        const auto folder = platform::hostToVolumePath(hostPath);
        if (folder.size() > 3 && folder[0] == attached.letter) {
            source.folder = folder;
        }
    }
    return source;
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
    if (path.size() >= 2 && path[1] == u':' &&
        ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'))) {
        if (path[0] >= u'a') {
            path[0] = char16_t(path[0] - 32);
        }
        if (path.size() >= 3 && path[2] == u':') {
            path.insert(2, 1, u'\\'); // "C::name", as a scan's "C:" and a name make it
        }
    } else if (!path.empty() && path[0] == u'\\') {
        while (!path.empty() && path[0] == u'\\') {
            path.erase(0, 1);
        }
        path = std::u16string{source.letter, u':', u'\\'} + path;
    } else {
        std::u16string folder = source.folder;
        if (folder.back() != u'\\') {
            folder += u'\\';
        }
        path = folder + path;
    }
    // "file:name:$DATA" is how the system lists a stream; the type is the only
    // one a stream can have. A lone "file:$DATA" names a stream called $DATA.
    const auto nameColon = path.find(u':', 2);
    const auto typeColon =
        nameColon == std::u16string::npos ? nameColon : path.find(u':', nameColon + 1);
    if (typeColon != std::u16string::npos &&
        platform::asciiLower(std::u16string_view(path).substr(typeColon)) == u":$data") {
        path.erase(typeColon);
    }
    return path;
}

std::optional<std::string> pathProblem(const std::string& argument) {
    if (!fromWtf8(argument)) {
        return shellQuoted(platform::fromUtf8(argument)) +
               ": not valid UTF-8, so no NTFS name can match it";
    }
    return std::nullopt;
}

} // namespace tarnwick::cli
