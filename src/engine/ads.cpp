// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/ads.h"

#include <algorithm>
#include <new>

#include "tarnwick/engine/error_text.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"

namespace tarnwick {

using platform::BackupContext;
using platform::currentPlatform;
using platform::DWORD;
using platform::Handle;
using platform::InvalidHandle;

namespace {

constexpr DWORD openAccess = platform::access::GenericRead;
constexpr DWORD openShare = platform::share::Read | platform::share::Write;
// A link or junction is examined itself, never what it points at.
constexpr DWORD openFlags = platform::flags::BackupSemantics | platform::flags::SequentialScan |
                            platform::flags::OpenReparsePoint;

// Chunk of one read call: large enough to stream fast, small enough that a
// read of any size runs in bounded memory.
constexpr DWORD readChunk = 1u << 20;

// A stream name is at most 255 UTF-16 units; with ":" and ":$DATA" the backup
// image names it in at most 262 units. Anything far larger is a broken header.
constexpr DWORD maxNameBytes = 4096;

DWORD le32(const std::uint8_t* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

std::string utf8(const std::u16string& s) {
    return platform::toUtf8(s);
}

class OpenedFile {
public:
    explicit OpenedFile(const std::u16string& path)
        : handle_(currentPlatform().createFile(path, openAccess, openShare, openFlags)) {}
    ~OpenedFile() { close(); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    Handle get() const { return handle_; }
    bool valid() const { return handle_ != InvalidHandle; }
    void close() {
        if (handle_ != InvalidHandle) {
            currentPlatform().closeHandle(handle_);
            handle_ = InvalidHandle;
        }
    }

private:
    Handle handle_;
};

// A stream name a stream path can carry: ':' would start the stream type
// (":$DATA" names the file's main data), '\' and '/' would name a folder.
bool isStreamName(std::u16string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char16_t c) {
        return c == u':' || c == u'\\' || c == u'/' || c == 0;
    });
}

[[noreturn]] void throwReadError(OpenedFile& file) {
    file.close();
    // The code is taken after the handle is closed, as callers expect.
    auto& p = currentPlatform();
    const DWORD code = p.lastError();
    throw StreamReadError(code, p.systemErrorMessage(code));
}

} // namespace

StreamReadError::StreamReadError(std::uint32_t code, const std::u16string& systemText)
    : std::runtime_error(std::to_string(code) + ": " + utf8(systemText)), code_(code) {}

bool TFileADS::EnumStreams(TADSObjectArray& streams) const {
    auto& p = currentPlatform();
    OpenedFile file(FileName);
    if (!file.valid()) {
        return false;
    }
    // What is listed stays listed; what could not be read is reported, so a
    // list cut short never passes for the whole.
    const auto cutShort = [&](const std::string& why) {
        platform::reportSkippedEntry(FileName, "its list of streams breaks off (" + why + ")");
    };
    const auto systemText = [&] { return systemErrorText(p.lastError()); };
    // Only the headers are read; the data is skipped.
    std::uint8_t header[platform::backup::HeaderSize];
    std::vector<std::uint8_t> name;
    BackupContext context;
    for (;;) {
        DWORD read = 0;
        if (!p.backupRead(file.get(), header, platform::backup::HeaderSize, read, false, true,
                          context)) {
            cutShort(systemText());
            break;
        }
        if (read == 0) {
            break; // the end of the image
        }
        if (read != platform::backup::HeaderSize) {
            cutShort("a stream header is incomplete");
            break;
        }
        const DWORD nameSize = le32(&header[16]);
        const std::int64_t size =
            std::int64_t(std::uint64_t(le32(&header[8])) | std::uint64_t(le32(&header[12])) << 32);
        if (nameSize != 0) {
            if (nameSize > maxNameBytes) {
                cutShort("a stream header names " + std::to_string(nameSize) + " bytes of name");
                break;
            }
            name.resize(nameSize);
            DWORD got = 0;
            if (!p.backupRead(file.get(), name.data(), nameSize, got, false, true, context)) {
                cutShort(systemText());
                break;
            }
            if (got == nameSize) {
                // ":name:$DATA" -> "name"
                const std::size_t units = nameSize / 2;
                std::size_t end = 1;
                while (end < units && (name[2 * end] | name[2 * end + 1] << 8) != u':') {
                    ++end;
                }
                std::u16string text;
                if (end < units) {
                    text.resize(end - 1);
                    for (std::size_t i = 1; i < end; ++i) {
                        text[i - 1] = char16_t(name[2 * i] | name[2 * i + 1] << 8);
                    }
                }
                streams.push_back(TADSObject{std::move(text), size});
            } else {
                platform::reportSkippedEntry(FileName, "a stream whose name cannot be read whole");
            }
        }
        DWORD low = 0, high = 0;
        p.backupSeek(file.get(), 0xFFFFFFFFu, 0xFFFFFFFFu, low, high, context);
    }
    DWORD ignored = 0;
    p.backupRead(file.get(), nullptr, 0, ignored, true, false, context);
    return true;
}

bool TFileADS::ReadStreamChunks(const std::u16string& suffix,
                                const std::function<bool(std::span<const std::uint8_t>)>& sink,
                                std::uint64_t maxBytes) const {
    auto& p = currentPlatform();
    // An empty suffix reads the main data; anything else names one stream.
    if (!suffix.empty() &&
        (suffix[0] != u':' || !isStreamName(std::u16string_view(suffix).substr(1)))) {
        p.setLastError(platform::error::InvalidName);
        return false;
    }
    OpenedFile file(FileName + suffix);
    if (!file.valid()) {
        return false;
    }
    std::vector<std::uint8_t> buffer(std::size_t(std::min<std::uint64_t>(maxBytes, readChunk)));
    std::uint64_t done = 0;
    while (done < maxBytes) {
        const DWORD want = DWORD(std::min<std::uint64_t>(maxBytes - done, readChunk));
        DWORD got = 0;
        if (!p.readFile(file.get(), buffer.data(), want, got)) {
            throwReadError(file);
        }
        if (got == 0) {
            break;
        }
        done += got;
        if (!sink(std::span<const std::uint8_t>(buffer.data(), got))) {
            break;
        }
    }
    return true;
}

bool TFileADS::ReadStream(const std::u16string& suffix, std::vector<std::uint8_t>& content,
                          std::int64_t count) const {
    std::vector<std::uint8_t> bytes;
    const std::uint64_t wanted = count > 0 ? std::uint64_t(count) : 0;
    bool opened = false;
    try {
        opened = ReadStreamChunks(
            suffix,
            [&](std::span<const std::uint8_t> chunk) {
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                return true;
            },
            wanted);
    } catch (const std::bad_alloc&) {
        auto& p = currentPlatform();
        throw StreamReadError(platform::error::NotEnoughMemory,
                              p.systemErrorMessage(platform::error::NotEnoughMemory));
    }
    if (opened) {
        content = std::move(bytes);
    }
    return opened;
}

bool TFileADS::DeleteStream(const std::u16string& name, std::uint64_t fileReference) const {
    if (!isStreamName(name)) {
        // The path would name the file itself or another stream.
        currentPlatform().setLastError(platform::error::InvalidName);
        return false;
    }
    // Success only once the platform has read the file again and found
    // the delete proven (see proveDelete); its error says why not.
    return currentPlatform().deleteStreamOf(StreamPath(FileName, name), fileReference);
}

std::u16string TFileADS::StreamOwnerPath(const std::u16string& fileName) {
    if (fileName.size() == 2 && fileName[1] == u':') {
        return fileName + u"\\";
    }
    if (fileName.size() > 3 && fileName.back() == u'\\') {
        return fileName.substr(0, fileName.size() - 1);
    }
    return fileName;
}

std::u16string TFileADS::StreamPath(const std::u16string& fileName, const std::u16string& name) {
    return StreamOwnerPath(fileName) + u":" + name;
}

} // namespace tarnwick
