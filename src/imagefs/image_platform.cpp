// SPDX-License-Identifier: GPL-3.0-or-later
// The platform operations over the drive table: volume paths are split into
// letter, folder path and stream name and handed to the letter's volume.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "drive_table.h"
#include "platform/posix/errors.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/record_facts.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {

namespace {

struct VolumePath {
    char16_t letter = 0;
    std::u16string path; // "\" for the root, else "\a\b", each part one name
    std::u16string stream;
    bool hasStream = false;
};

} // namespace

struct HandleObject {
    std::shared_ptr<platform::Volume> volume;
    VolumePath where;
    bool isDirectory = false;
    std::uint64_t position = 0;
    platform::FileStreams streams; // inventory taken at open, for backup reads
    std::size_t streamIndex = 0;   // in streams, of the one a stream handle names
};

struct FindObject {
    std::vector<platform::DirEntry> entries;
    std::size_t next = 0;
};

namespace {

using imagefs::DriveTable;
using platform::FileStreams;
using platform::Volume;

thread_local DWORD threadLastError = 0;

DWORD fail(DWORD code) {
    threadLastError = code;
    return code;
}

bool isStreamNameChar(char16_t c) {
    return c != u'\\' && c != u'/' && c != u':' && c != 0;
}

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// "C:\a\b:name:$DATA" -> C, "\a\b", "name". A component is taken as one name:
// "." and ".." are refused rather than resolved, so a path never reaches an
// entry other than the one it names. One trailing separator is allowed (a
// folder). '/' separates like '\'. The names are checked where they stand and
// `out` keeps the capacity of its strings: a scan parses a path per file.
bool parseVolumePath(std::u16string_view text, VolumePath& out) {
    if (text.size() < 2 || text[1] != u':') {
        return false;
    }
    out.letter = text[0];
    out.path.clear();
    out.stream.clear();
    out.hasStream = false;
    std::u16string_view rest = text.substr(2);
    const auto colon = rest.find(u':');
    if (colon != std::u16string_view::npos) {
        std::u16string_view stream = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
        const auto typeColon = stream.find(u':');
        if (typeColon != std::u16string_view::npos) {
            if (!platform::asciiFoldedEqual(stream.substr(typeColon + 1), u"$data")) {
                return false;
            }
            stream = stream.substr(0, typeColon);
        }
        if (!std::all_of(stream.begin(), stream.end(), isStreamNameChar)) {
            return false;
        }
        out.stream.assign(stream);
        out.hasStream = !stream.empty(); // "file::$DATA" is the main data
    }
    if (rest.empty()) {
        out.path.assign(1, u'\\'); // "C:" is the root
        return true;
    }
    if (!isSeparator(rest[0])) {
        return false; // relative to a current folder, which volumes have not
    }
    // One pass: each name is checked as it is copied.
    out.path.resize(rest.size());
    char16_t* const path = out.path.data();
    path[0] = u'\\';
    std::size_t length = 1; // through the last name
    std::size_t nameStart = 1;
    for (std::size_t i = 1; i <= rest.size(); ++i) {
        const char16_t c = i < rest.size() ? rest[i] : u'\\';
        if (!isSeparator(c)) {
            if (c == 0) {
                return false;
            }
            path[i] = c;
            continue;
        }
        const std::size_t nameLength = i - nameStart;
        if (nameLength == 0 && i == rest.size()) {
            break; // one trailing separator
        }
        if (nameLength == 0 || (rest[nameStart] == u'.' &&
                                (nameLength == 1 || (nameLength == 2 && rest[i - 1] == u'.')))) {
            return false; // empty, "." or ".."
        }
        if (i < rest.size()) {
            path[i] = u'\\';
        }
        length = i;
        nameStart = i + 1;
    }
    out.path.resize(length);
    return true;
}

void makeDotEntry(const platform::DirEntry& self, const char16_t* name, platform::DirEntry& out) {
    out = self;
    out.name = name;
}

void putLe32(std::uint8_t* at, DWORD value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = std::uint8_t(value >> (8 * i));
    }
}

// A named stream's name in the backup image is ":name:$DATA" in UTF-16LE;
// the main data has none. Its bytes are made up as they are read.
std::uint64_t streamHeaderNameSize(const std::u16string& name) {
    return name.empty() ? 0 : 2 * (name.size() + 7);
}

std::uint8_t streamHeaderNameByte(const std::u16string& name, std::uint64_t at) {
    static constexpr std::u16string_view type = u":$DATA";
    const auto unit = std::size_t(at / 2);
    const char16_t c = unit == 0             ? u':'
                       : unit <= name.size() ? name[unit - 1]
                                             : type[unit - 1 - name.size()];
    return std::uint8_t(at % 2 == 0 ? c & 0xFF : c >> 8);
}

// The volume of a root ("X:\\" or "X:"), or null.
std::shared_ptr<Volume> volumeOfRoot(const Path& root) {
    return root.size() >= 2 && root[1] == u':' ? DriveTable::instance().volume(root[0]) : nullptr;
}

// Where a backup read stands inside the image of one handle.
struct BackupState {
    std::size_t index = 0;    // current stream, counting the security stream first
    std::uint64_t offset = 0; // bytes of this stream's header+name+data delivered
    bool includeSecurity = false;
};

// One spare state: a scan makes one backup read per file.
thread_local std::unique_ptr<BackupState> spareBackupState;

BackupState* takeBackupState() {
    BackupState* state = spareBackupState ? spareBackupState.release() : new BackupState();
    *state = BackupState{};
    return state;
}

void releaseBackupState(BackupState* state) {
    if (state && !spareBackupState) {
        spareBackupState.reset(state);
    } else {
        delete state;
    }
}

// Closed handles are kept for the next open: a scan opens one per file, and a
// kept handle still has room for a path and an inventory.
struct HandleRecycler {
    void operator()(HandleObject* handle) const;
};
using HandlePtr = std::unique_ptr<HandleObject, HandleRecycler>;

thread_local std::vector<std::unique_ptr<HandleObject>> spareHandles;

void HandleRecycler::operator()(HandleObject* handle) const {
    handle->volume.reset();
    if (spareHandles.size() < 4) {
        spareHandles.emplace_back(handle);
    } else {
        delete handle;
    }
}

void recycle(HandleObject* handle) {
    HandleRecycler()(handle);
}

HandlePtr takeHandle() {
    if (spareHandles.empty()) {
        return HandlePtr(new HandleObject());
    }
    HandlePtr handle(spareHandles.back().release());
    spareHandles.pop_back();
    handle->isDirectory = false;
    handle->position = 0;
    handle->streamIndex = 0;
    handle->streams.isDirectory = false;
    handle->streams.streams.clear(); // keeps its room
    return handle;
}

class LinuxPlatform final : public Platform {
public:
    Handle createFile(const Path& text, DWORD, DWORD, DWORD openFlags) override {
        HandlePtr handle = takeHandle();
        VolumePath& vp = handle->where;
        if (!parseVolumePath(text, vp)) {
            fail(error::InvalidName);
            return InvalidHandle;
        }
        auto volume = DriveTable::instance().volume(vp.letter);
        if (!volume) {
            fail(error::PathNotFound);
            return InvalidHandle;
        }
        if (vp.hasStream) {
            // The one stream only: a file's streams are opened one by one,
            // and a copy of its whole inventory each time would make reading
            // them all cost the square of their number.
            platform::StreamInfo& one = handle->streams.streams.emplace_back();
            const DWORD err =
                volume->streamNamed(vp.path, vp.stream, one, handle->streams.isDirectory);
            if (err != 0) {
                fail(err);
                return InvalidHandle;
            }
            vp.stream = one.name;
            handle->streamIndex = 0;
            handle->isDirectory = handle->streams.isDirectory;
            handle->volume = std::move(volume);
            threadLastError = 0;
            return handle.release();
        }
        const DWORD err = volume->streams(vp.path, handle->streams);
        if (err != 0) {
            fail(err);
            return InvalidHandle;
        }
        // A stream name that a stream path cannot carry would be taken for
        // another stream by whoever parses the backup image: leave it out,
        // and say so.
        std::erase_if(handle->streams.streams, [&](const platform::StreamInfo& s) {
            if (std::all_of(s.name.begin(), s.name.end(), isStreamNameChar)) {
                return false;
            }
            reportSkippedEntry(text + u":" + s.name,
                               "stream name holds ':', '\\', '/' or NUL, which a stream path "
                               "cannot carry");
            return true;
        });
        handle->isDirectory = handle->streams.isDirectory;
        if (handle->isDirectory && !(openFlags & flags::BackupSemantics)) {
            fail(error::AccessDenied);
            return InvalidHandle;
        }
        handle->volume = std::move(volume);
        threadLastError = 0;
        return handle.release();
    }

    bool closeHandle(Handle handle) override {
        if (!handle) {
            fail(error::InvalidHandle);
            return false;
        }
        recycle(handle);
        return true;
    }

    bool backupRead(Handle handle, std::uint8_t* buffer, DWORD bytesToRead, DWORD& bytesRead,
                    bool abort, bool processSecurity, BackupContext& context) override {
        bytesRead = 0;
        auto* state = static_cast<BackupState*>(context.state);
        if (abort) {
            releaseBackupState(state);
            context.state = nullptr;
            return true;
        }
        if (!handle) {
            fail(error::InvalidHandle);
            return false;
        }
        if (!state) {
            state = takeBackupState();
            state->includeSecurity = processSecurity;
            context.state = state;
        }
        // Stops at the end of the current stream, as the system's reader does.
        while (bytesRead < bytesToRead) {
            Segment seg;
            if (!segment(*handle, *state, seg)) {
                break; // end of the image
            }
            const std::uint64_t headerLength = backup::HeaderSize + seg.nameSize;
            const std::uint64_t total = headerLength + seg.size;
            if (state->offset >= total) {
                if (bytesRead > 0) {
                    break;
                }
                ++state->index;
                state->offset = 0;
                continue;
            }
            if (state->offset < headerLength) {
                if (state->offset < backup::HeaderSize) {
                    std::uint8_t bytes[backup::HeaderSize];
                    putLe32(bytes, seg.id);
                    putLe32(bytes + 4, 0);
                    putLe32(bytes + 8, DWORD(seg.size & 0xFFFFFFFFu));
                    putLe32(bytes + 12, DWORD(seg.size >> 32));
                    putLe32(bytes + 16, DWORD(seg.nameSize));
                    const auto n = DWORD(std::min<std::uint64_t>(
                        bytesToRead - bytesRead, backup::HeaderSize - state->offset));
                    std::memcpy(buffer + bytesRead, bytes + state->offset, n);
                    bytesRead += n;
                    state->offset += n;
                }
                while (bytesRead < bytesToRead && state->offset < headerLength) {
                    buffer[bytesRead++] =
                        streamHeaderNameByte(seg.stream->name, state->offset - backup::HeaderSize);
                    ++state->offset;
                }
                continue;
            }
            const std::uint64_t dataOffset = state->offset - headerLength;
            const DWORD want =
                DWORD(std::min<std::uint64_t>(bytesToRead - bytesRead, seg.size - dataOffset));
            DWORD got = 0;
            const DWORD err =
                seg.stream ? handle->volume->readStream(handle->where.path, seg.stream->name,
                                                        dataOffset, buffer + bytesRead, want, got)
                           : 0;
            if (err != 0) {
                fail(err);
                return false;
            }
            if (got == 0) {
                fail(error::ReadFault); // shorter than its header said
                return false;
            }
            bytesRead += got;
            state->offset += got;
            if (state->offset == total) {
                break;
            }
        }
        threadLastError = 0;
        return true;
    }

    bool backupSeek(Handle handle, DWORD low, DWORD high, DWORD& lowSeeked, DWORD& highSeeked,
                    BackupContext& context) override {
        lowSeeked = highSeeked = 0;
        auto* state = static_cast<BackupState*>(context.state);
        Segment seg;
        if (!handle || !state || !segment(*handle, *state, seg)) {
            fail(error::InvalidParameter);
            return false;
        }
        const std::uint64_t headerLength = backup::HeaderSize + seg.nameSize;
        if (state->offset < headerLength) {
            fail(error::InvalidParameter); // seeking works inside data only
            return false;
        }
        const std::uint64_t wanted = (std::uint64_t(high) << 32) | low;
        const std::uint64_t left = headerLength + seg.size - state->offset;
        const std::uint64_t moved = std::min(wanted, left);
        state->offset += moved;
        lowSeeked = DWORD(moved & 0xFFFFFFFFu);
        highSeeked = DWORD(moved >> 32);
        if (moved < wanted) {
            fail(error::HandleEof);
            return false;
        }
        return true;
    }

    bool readFile(Handle handle, void* buffer, DWORD bytesToRead, DWORD& bytesRead) override {
        bytesRead = 0;
        if (!handle) {
            fail(error::InvalidHandle);
            return false;
        }
        if (handle->isDirectory && !handle->where.hasStream) {
            fail(error::AccessDenied);
            return false;
        }
        const DWORD err =
            handle->volume->readStream(handle->where.path, handle->where.stream, handle->position,
                                       buffer, bytesToRead, bytesRead);
        if (err != 0) {
            fail(err);
            return false;
        }
        handle->position += bytesRead;
        threadLastError = 0;
        return true;
    }

    bool deleteFile(const Path& text) override { return deleteStreamOf(text, 0); }

    bool deleteStreamOf(const Path& text, std::uint64_t fileReference) override {
        platform::posix::clearErrorDetail();
        VolumePath vp;
        if (!parseVolumePath(text, vp)) {
            fail(error::InvalidName);
            return false;
        }
        auto volume = DriveTable::instance().volume(vp.letter);
        if (!volume) {
            fail(error::PathNotFound);
            return false;
        }
        if (!vp.hasStream) {
            // This program removes streams only; a whole file is never deleted.
            fail(error::AccessDenied);
            return false;
        }
        const DWORD err = volume->deleteStream(vp.path, vp.stream, fileReference);
        if (err != 0) {
            fail(err);
            return false;
        }
        threadLastError = 0;
        return true;
    }

    FindHandle findFirstFile(const Path& pattern, FindData& data) override {
        const auto cut = pattern.find_last_of(u"\\/");
        if (cut == Path::npos || pattern.size() < 3 || pattern[1] != u':') {
            fail(error::PathNotFound);
            return InvalidFindHandle;
        }
        // Every caller lists whole folders; other masks are not served.
        const std::u16string_view mask = std::u16string_view(pattern).substr(cut + 1);
        VolumePath vp;
        if ((mask != u"*" && mask != u"*.*") ||
            !parseVolumePath(std::u16string_view(pattern).substr(0, cut + 1), vp) || vp.hasStream) {
            fail(error::InvalidName);
            return InvalidFindHandle;
        }
        auto volume = DriveTable::instance().volume(vp.letter);
        if (!volume) {
            fail(error::PathNotFound);
            return InvalidFindHandle;
        }
        auto find = std::make_unique<FindObject>();
        if (vp.path != u"\\") {
            platform::DirEntry self;
            if (volume->stat(vp.path, self) == 0) {
                makeDotEntry(self, u".", find->entries.emplace_back());
                makeDotEntry(self, u"..", find->entries.emplace_back());
            }
        }
        const DWORD err = volume->list(vp.path, find->entries);
        if (err != 0) {
            fail(err);
            return InvalidFindHandle;
        }
        if (find->entries.empty()) {
            fail(error::FileNotFound);
            return InvalidFindHandle;
        }
        find->entries[0].toFindData(data);
        find->next = 1;
        threadLastError = 0;
        return find.release();
    }

    bool findNextFile(FindHandle handle, FindData& data) override {
        if (!handle) {
            fail(error::InvalidHandle);
            return false;
        }
        if (handle->next >= handle->entries.size()) {
            fail(error::NoMoreFiles);
            return false;
        }
        handle->entries[handle->next++].toFindData(data);
        return true;
    }

    bool findClose(FindHandle handle) override {
        if (!handle) {
            fail(error::InvalidHandle);
            return false;
        }
        delete handle;
        return true;
    }

    bool directoryExists(const Path& text) override {
        VolumePath vp;
        if (!parseVolumePath(text, vp) || vp.hasStream) {
            return false;
        }
        auto volume = DriveTable::instance().volume(vp.letter);
        platform::DirEntry entry;
        return volume && volume->stat(vp.path, entry) == 0 && (entry.attributes & attr::Directory);
    }

    bool getVolumeInformation(const Path& root, VolumeInformation& info) override {
        auto volume = volumeOfRoot(root);
        if (!volume) {
            fail(root.size() >= 2 && root[1] == u':' ? error::PathNotFound : error::InvalidName);
            return false;
        }
        info = volume->information();
        return true;
    }

    DWORD getLogicalDriveStrings(DWORD bufferLength, char16_t* buffer) override {
        std::u16string all;
        for (const auto& v : DriveTable::instance().volumes()) {
            all += v.letter;
            all += u":\\";
            all += u'\0';
        }
        if (all.size() + 1 > bufferLength) {
            return DWORD(all.size() + 1);
        }
        std::copy(all.begin(), all.end(), buffer);
        buffer[all.size()] = 0;
        return DWORD(all.size());
    }

    DriveType getDriveType(const Path& root) override {
        auto volume = volumeOfRoot(root);
        return volume ? volume->driveType() : DriveType::NoRootDir;
    }

    bool getDiskFreeSpace(const Path& root, DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                          DWORD& freeClusters, DWORD& totalClusters) override {
        auto volume = volumeOfRoot(root);
        if (!volume) {
            fail(error::PathNotFound);
            return false;
        }
        const DWORD err =
            volume->diskFreeSpace(sectorsPerCluster, bytesPerSector, freeClusters, totalClusters);
        if (err != 0) {
            fail(err);
            return false;
        }
        return true;
    }

    DWORD getLogicalDrives() override {
        DWORD mask = 0;
        for (const auto& v : DriveTable::instance().volumes()) {
            mask |= DWORD(1) << (v.letter - u'A');
        }
        return mask;
    }

    Path getWindowsDirectory() override {
        // The first attached volume that carries a Windows folder.
        for (const auto& v : DriveTable::instance().volumes()) {
            auto volume = DriveTable::instance().volume(v.letter);
            platform::DirEntry entry;
            if (volume && volume->stat(u"\\Windows", entry) == 0 &&
                (entry.attributes & attr::Directory)) {
                return Path{v.letter, u':', u'\\'} + entry.name;
            }
        }
        return {};
    }

    DWORD addNetworkConnection(const Path&, const Path&, DWORD) override {
        // Network shares are reached through the host's own mounts here.
        return fail(error::NotSupported);
    }

    DWORD cancelNetworkConnection(const Path&, DWORD, bool) override {
        return fail(error::NotSupported);
    }

    DWORD lastError() override { return threadLastError; }
    void setLastError(DWORD code) override { threadLastError = code; }
    std::u16string systemErrorMessage(DWORD code) override {
        return platform::posix::errorMessage(code);
    }

private:
    // One stream of a backup image, pointing into the handle's inventory.
    struct Segment {
        DWORD id = 0;
        const platform::StreamInfo* stream = nullptr; // null for the security stream
        std::uint64_t nameSize = 0;                   // bytes of its name in the image
        std::uint64_t size = 0;
    };

    // The stream at state.index of the handle's backup image, if any.
    static bool segment(const HandleObject& handle, const BackupState& state, Segment& seg) {
        std::size_t index = state.index;
        if (state.includeSecurity) {
            if (index == 0) {
                seg = Segment{backup::SecurityData, nullptr, 0, 0};
                return true;
            }
            --index;
        }
        const auto& streams = handle.streams.streams;
        if (handle.where.hasStream) {
            // A handle on one stream backs up that stream as its data.
            if (index > 0 || handle.streamIndex >= streams.size()) {
                return false;
            }
            const auto& s = streams[handle.streamIndex];
            seg = Segment{backup::Data, &s, 0, s.size};
            return true;
        }
        if (index >= streams.size()) {
            return false;
        }
        const auto& s = streams[index];
        seg = Segment{s.name.empty() ? backup::Data : backup::AlternateData, &s,
                      streamHeaderNameSize(s.name), s.size};
        return true;
    }
};

} // namespace

Platform& systemPlatform() {
    static LinuxPlatform platform;
    return platform;
}

std::uint64_t fileReferenceOf(const Path& path) {
    VolumePath vp;
    if (!parseVolumePath(path, vp) || vp.hasStream) {
        return 0;
    }
    auto volume = imagefs::DriveTable::instance().volume(vp.letter);
    platform::DirEntry entry;
    if (!volume || volume->stat(vp.path, entry) != 0) {
        return 0;
    }
    return entry.fileId;
}

DWORD fileRecordFactsOf(const Path& path, FileRecordFacts& facts) {
    facts = FileRecordFacts{};
    VolumePath vp;
    if (!parseVolumePath(path, vp) || vp.hasStream) {
        return error::InvalidName;
    }
    auto volume = imagefs::DriveTable::instance().volume(vp.letter);
    if (!volume) {
        return error::PathNotFound;
    }
    return volume->recordFacts(vp.path, facts);
}

std::string protectedStreamReasonOf(const Path& file, const std::u16string& stream) {
    VolumePath vp;
    if (!parseVolumePath(file, vp) || vp.hasStream) {
        return {};
    }
    auto volume = imagefs::DriveTable::instance().volume(vp.letter);
    StreamOwner owner;
    if (!volume || volume->streamOwner(vp.path, owner) != 0) {
        return {};
    }
    const char* why = protectedStreamReason(stream, owner);
    return why ? why : "";
}

} // namespace tarnwick::platform
