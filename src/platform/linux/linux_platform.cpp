// The platform operations over the drive table: volume paths are split into
// letter, folder path and stream name and handed to the letter's volume.

#include <algorithm>
#include <cstring>
#include <memory>

#include "drive_table.h"
#include "errors.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::platform {

// The object behind each Handle that createFile hands out; closeHandle deletes it. path is the
// volume path as parseVolumePath normalised it, and stream is the on-volume spelling of a named
// stream (empty for the main data). position is where readFile continues, and streams is a copy of
// the inventory, so backup reads see the streams as they were at open.
struct HandleObject {
    std::shared_ptr<linux_layer::Volume> volume;
    std::u16string path; // "\dir\file"
    std::u16string stream;
    bool hasStream = false;
    bool isDirectory = false;
    std::uint64_t position = 0;
    linux_layer::FileStreams streams; // inventory taken at open, for backup reads
};

// Holds all entries of one listing, gathered by findFirstFile at once; next indexes the entry
// findNextFile returns, so later changes to the folder are not seen.
struct FindObject {
    std::vector<linux_layer::DirEntry> entries;
    std::size_t next = 0;
};

namespace {

using linux_layer::DriveTable;
using linux_layer::FileStreams;
using linux_layer::Volume;

// Each thread keeps its own last error, read and written through lastError and setLastError.
// Successful calls reset it to 0 explicitly, and failed ones set it through fail.
thread_local DWORD threadLastError = 0;

// Records the code and also returns it, so a method returning a DWORD can set and report the error
// in one statement.
DWORD fail(DWORD code) {
    threadLastError = code;
    return code;
}

// One parsed volume path; hasStream is true only when a non-empty stream name was given.
struct VolumePath {
    char16_t letter = 0;
    std::u16string path; // "\" for the root, else "\a\b", each part one name
    std::u16string stream;
    bool hasStream = false;
};

// The units a stream name may hold: anything except the two separators, the colon that splits
// stream from type, and NUL.
bool isStreamNameChar(char16_t c) {
    return c != u'\\' && c != u'/' && c != u':' && c != 0;
}

// "C:\a\b:name:$DATA" -> C, "\a\b", "name". A component is taken as one name:
// "." and ".." are refused rather than resolved, so a path never reaches an
// entry other than the one it names. One trailing separator is allowed (a
// folder). '/' separates like '\'.
bool parseVolumePath(const Path& text, VolumePath& out) {
    // Only drive-letter paths are accepted. The letter itself is not checked here; DriveTable
    // decides whether it names a volume.
    if (text.size() < 2 || text[1] != u':') {
        return false;
    }
    out = VolumePath{};
    out.letter = text[0];
    std::u16string_view rest(text);
    rest.remove_prefix(2);
    // The first colon after the drive letter starts the stream part, so a folder name can never
    // hold a colon. For example, "C:\a:b\c" reads as stream "b\c" of "\a", which the name check
    // below then refuses.
    const auto colon = rest.find(u':');
    if (colon != std::u16string_view::npos) {
        std::u16string_view stream = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
        const auto typeColon = stream.find(u':');
        if (typeColon != std::u16string_view::npos) {
            // A type, when present, must be $DATA in any ASCII case; "name:$DATA" and "name:$data"
            // both leave "name".
            if (asciiLower(stream.substr(typeColon + 1)) != u"$data") {
                return false;
            }
            stream = stream.substr(0, typeColon);
        }
        if (!std::all_of(stream.begin(), stream.end(), isStreamNameChar)) {
            return false;
        }
        out.stream = std::u16string(stream);
        out.hasStream = !stream.empty(); // "file::$DATA" is the main data
    }
    out.path = u"\\";
    if (rest.empty()) {
        return true; // "C:" is the root
    }
    if (rest[0] != u'\\' && rest[0] != u'/') {
        return false; // relative to a current folder, which volumes have not
    }
    out.path.clear();
    // Trace for "\a\b\": start 1 takes "a", start 3 takes "b", then start 5 equals the size and
    // the loop ends. The trailing separator adds nothing and the path is "\a\b".
    std::size_t start = 1;
    while (start < rest.size()) {
        std::size_t end = rest.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos) {
            end = rest.size();
        }
        const std::u16string_view part = rest.substr(start, end - start);
        if (!linux_layer::isAddressableName(part)) {
            return false;
        }
        out.path += u'\\';
        out.path += part;
        start = end + 1;
    }
    // A bare separator, as in "C:\", leaves no part and so comes back as the root.
    if (out.path.empty()) {
        out.path = u"\\";
    }
    return true;
}

// The "." and ".." entries both copy the listed folder's own data and differ only in name; ".."
// does not describe the parent.
void makeDotEntry(const linux_layer::DirEntry& self, const char16_t* name,
                  linux_layer::DirEntry& out) {
    out = self;
    out.name = name;
}

// ":name:$DATA" as UTF-16LE bytes; nothing for the main data.
std::string streamHeaderName(const std::u16string& name) {
    // The main data has no name in the image header, so its name length is written as 0.
    if (name.empty()) {
        return {};
    }
    // Each unit is written low byte first: "ab" becomes ":ab:$DATA", which is nine units and
    // eighteen bytes.
    const std::u16string text = u":" + name + u":$DATA";
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

// The volume of a root ("X:\\" or "X:"), or null.
std::shared_ptr<Volume> volumeOfRoot(const Path& root) {
    // Only the letter is read and whatever follows the colon is ignored, so "C:", "C:\" and "C:x"
    // all name drive C.
    return root.size() >= 2 && root[1] == u':' ? DriveTable::instance().volume(root[0]) : nullptr;
}

// Where a backup read stands inside the image of one handle.
struct BackupState {
    std::size_t index = 0;    // current stream, counting the security stream first
    std::uint64_t offset = 0; // bytes of this stream's header+name+data delivered
    // Fixed by processSecurity on the first call of a backup; the flag passed on later calls is
    // not read.
    bool includeSecurity = false;
};

class LinuxPlatform final : public Platform {
public:
    // Builds the handle in order: parse the path, find the volume, take the stream inventory, drop
    // streams whose names a path cannot carry, then pick the named stream if one was asked for.
    // The three unnamed DWORD parameters are not read; only BackupSemantics in openFlags is
    // checked.
    Handle createFile(const Path& text, DWORD, DWORD, DWORD openFlags) override {
        VolumePath vp;
        if (!parseVolumePath(text, vp)) {
            fail(error::InvalidName);
            return InvalidHandle;
        }
        auto volume = DriveTable::instance().volume(vp.letter);
        if (!volume) {
            fail(error::PathNotFound);
            return InvalidHandle;
        }
        auto handle = std::make_unique<HandleObject>();
        const DWORD err = volume->streams(vp.path, handle->streams);
        if (err != 0) {
            fail(err);
            return InvalidHandle;
        }
        // A stream name that a stream path cannot carry would be taken for
        // another stream by whoever parses the backup image: leave it out,
        // and say so.
        std::erase_if(handle->streams.streams, [&](const linux_layer::StreamInfo& s) {
            if (std::all_of(s.name.begin(), s.name.end(), isStreamNameChar)) {
                return false;
            }
            reportSkippedEntry(text + u":" + s.name,
                               "stream name holds ':', '\\', '/' or NUL, which a stream path "
                               "cannot carry");
            return true;
        });
        handle->isDirectory = handle->streams.isDirectory;
        if (vp.hasStream) {
            // The stream is matched with ASCII case folding against the filtered inventory, and
            // the handle keeps the name as stored on the volume.
            const auto* match = linux_layer::matchName(
                handle->streams.streams, vp.stream,
                [](const linux_layer::StreamInfo& s) -> const std::u16string& { return s.name; },
                linux_layer::asciiFoldedEqual);
            // A match on the unnamed main data is refused, so a handle with hasStream always names
            // a named stream.
            if (!match || match->name.empty()) {
                fail(error::FileNotFound);
                return InvalidHandle;
            }
            handle->stream = match->name;
            handle->hasStream = true;
        } else if (handle->isDirectory && !(openFlags & flags::BackupSemantics)) {
            fail(error::AccessDenied);
            return InvalidHandle;
        }
        handle->volume = std::move(volume);
        handle->path = vp.path;
        threadLastError = 0;
        return handle.release();
    }

    // Deletes the HandleObject that createFile released; a null handle fails with InvalidHandle.
    bool closeHandle(Handle handle) override {
        if (!handle) {
            fail(error::InvalidHandle);
            return false;
        }
        delete handle;
        return true;
    }

    // Delivers the handle's backup image in pieces: for each stream a header, then the stream's
    // name bytes, then its data. The state lives in context.state between calls and is created on
    // the first call; abort frees it and ends the backup.
    bool backupRead(Handle handle, std::uint8_t* buffer, DWORD bytesToRead, DWORD& bytesRead,
                    bool abort, bool processSecurity, BackupContext& context) override {
        bytesRead = 0;
        auto* state = static_cast<BackupState*>(context.state);
        // Abort is honoured before the handle check, so the state is freed even when the handle is
        // null.
        if (abort) {
            delete state;
            context.state = nullptr;
            return true;
        }
        if (!handle) {
            fail(error::InvalidHandle);
            return false;
        }
        if (!state) {
            state = new BackupState();
            state->includeSecurity = processSecurity;
            context.state = state;
        }
        // Stops at the end of the current stream, as the system's reader does.
        while (bytesRead < bytesToRead) {
            Segment seg;
            if (!segment(*handle, *state, seg)) {
                break; // end of the image
            }
            // headerLength counts the fixed header plus the name bytes, and total adds the data,
            // so offset runs from 0 to total through one stream.
            const std::uint64_t headerLength = backup::HeaderSize + seg.name.size();
            const std::uint64_t total = headerLength + seg.size;
            // When the current stream is done, a call that already delivered bytes returns them,
            // and only a call with nothing yet moves on to the next stream. This way one call
            // never mixes bytes of two streams.
            if (state->offset >= total) {
                if (bytesRead > 0) {
                    break;
                }
                ++state->index;
                state->offset = 0;
                continue;
            }
            if (state->offset < headerLength) {
                // Header layout, each field 32-bit little-endian: stream id at 0, a zero word at
                // 4, data size low and high at 8 and 12, and name length in bytes at 16. For
                // example, a 300-byte stream named "ab" writes size words 300 and 0 and a name
                // length of 18.
                std::uint8_t bytes[backup::HeaderSize] = {};
                auto put32 = [&](std::size_t at, DWORD v) {
                    for (int i = 0; i < 4; ++i) {
                        bytes[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
                    }
                };
                put32(0, seg.id);
                put32(4, 0);
                put32(8, DWORD(seg.size & 0xFFFFFFFFu));
                put32(12, DWORD(seg.size >> 32));
                put32(16, DWORD(seg.name.size()));
                // Header and name are copied byte by byte from offset, so a small buffer can stop
                // inside the header and the next call resumes at the same byte.
                while (bytesRead < bytesToRead && state->offset < headerLength) {
                    const std::uint64_t at = state->offset;
                    buffer[bytesRead++] =
                        at < backup::HeaderSize
                            ? bytes[at]
                            : std::uint8_t(seg.name[std::size_t(at - backup::HeaderSize)]);
                    ++state->offset;
                }
                continue;
            }
            const std::uint64_t dataOffset = state->offset - headerLength;
            // Asks for no more than the room left in the buffer and the data left in the stream.
            // With 4096 bytes free and 1000 bytes of a 1500-byte stream already read, 500 bytes
            // are requested.
            const DWORD want =
                DWORD(std::min<std::uint64_t>(bytesToRead - bytesRead, seg.size - dataOffset));
            DWORD got = 0;
            // The security segment is built with size 0, so its data part is never reached and no
            // read is made for it.
            const DWORD err =
                seg.isSecurity
                    ? 0
                    : handle->volume->readStream(handle->path, seg.streamName, dataOffset,
                                                 buffer + bytesRead, want, got);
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
            // Stopping here, at the end of a stream, leaves the step to the next stream to the
            // following call.
            if (state->offset == total) {
                break;
            }
        }
        threadLastError = 0;
        return true;
    }

    // Skips forward inside the data of the current stream only, never past its end. The caller
    // must already have read that stream's whole header.
    bool backupSeek(Handle handle, DWORD low, DWORD high, DWORD& lowSeeked, DWORD& highSeeked,
                    BackupContext& context) override {
        lowSeeked = highSeeked = 0;
        auto* state = static_cast<BackupState*>(context.state);
        Segment seg;
        if (!handle || !state || !segment(*handle, *state, seg)) {
            fail(error::InvalidParameter);
            return false;
        }
        const std::uint64_t headerLength = backup::HeaderSize + seg.name.size();
        if (state->offset < headerLength) {
            fail(error::InvalidParameter); // seeking works inside data only
            return false;
        }
        // The two halves form one 64-bit count, and the move is capped at the data left. For
        // example, a seek of 100 with 60 bytes left moves 60, reports 60 and fails with HandleEof,
        // leaving the stream at its end for the next backupRead.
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

    // Reads sequentially from the handle's own position: a named-stream handle reads that stream,
    // and any other handle reads the unnamed main data. Reading at the end returns true with 0
    // bytes, because readStream reports no error there.
    bool readFile(Handle handle, void* buffer, DWORD bytesToRead, DWORD& bytesRead) override {
        bytesRead = 0;
        if (!handle) {
            fail(error::InvalidHandle);
            return false;
        }
        // A folder opened for backup has no main data to read.
        if (handle->isDirectory && !handle->hasStream) {
            fail(error::AccessDenied);
            return false;
        }
        const DWORD err = handle->volume->readStream(handle->path, handle->stream, handle->position,
                                                     buffer, bytesToRead, bytesRead);
        if (err != 0) {
            fail(err);
            return false;
        }
        handle->position += bytesRead;
        threadLastError = 0;
        return true;
    }

    // Removes one named stream and nothing else. A path without a stream is refused with
    // AccessDenied before the volume is touched.
    bool deleteFile(const Path& text) override {
        linux_layer::clearErrorDetail();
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
        const DWORD err = volume->deleteStream(vp.path, vp.stream);
        if (err != 0) {
            fail(err);
            return false;
        }
        threadLastError = 0;
        return true;
    }

    // Lists a whole folder at once into a FindObject and returns its first entry; the pattern must
    // be a folder followed by * or *.*.
    FindHandle findFirstFile(const Path& pattern, FindData& data) override {
        const auto cut = pattern.find_last_of(u"\\/");
        // The size check requires the letter, the colon and at least one more unit, and a
        // separator must be present to split off the mask.
        if (cut == Path::npos || pattern.size() < 3 || pattern[1] != u':') {
            fail(error::PathNotFound);
            return InvalidFindHandle;
        }
        // Every caller lists whole folders; other masks are not served.
        const std::u16string_view mask = std::u16string_view(pattern).substr(cut + 1);
        VolumePath vp;
        // The folder part keeps its trailing separator, which parseVolumePath accepts, so "C:\a\*"
        // lists "\a" and "C:\*" lists the root.
        if ((mask != u"*" && mask != u"*.*") || !parseVolumePath(pattern.substr(0, cut + 1), vp) ||
            vp.hasStream) {
            fail(error::InvalidName);
            return InvalidFindHandle;
        }
        auto volume = DriveTable::instance().volume(vp.letter);
        if (!volume) {
            fail(error::PathNotFound);
            return InvalidFindHandle;
        }
        auto find = std::make_unique<FindObject>();
        // Outside the root, "." and ".." are put first; if the folder cannot be stat-ed, they are
        // simply left out.
        if (vp.path != u"\\") {
            linux_layer::DirEntry self;
            if (volume->stat(vp.path, self) == 0) {
                makeDotEntry(self, u".", find->entries.emplace_back());
                makeDotEntry(self, u"..", find->entries.emplace_back());
            }
        }
        // list appends after the dot entries rather than replacing them.
        const DWORD err = volume->list(vp.path, find->entries);
        if (err != 0) {
            fail(err);
            return InvalidFindHandle;
        }
        // An empty root has no dot entries and no children, which is reported as FileNotFound.
        if (find->entries.empty()) {
            fail(error::FileNotFound);
            return InvalidFindHandle;
        }
        find->entries[0].toFindData(data);
        find->next = 1;
        threadLastError = 0;
        return find.release();
    }

    // Hands out entries in order from the snapshot; once past the last entry it fails with
    // NoMoreFiles on every call.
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

    // Answers false on any failure without setting the thread's last error.
    bool directoryExists(const Path& text) override {
        VolumePath vp;
        if (!parseVolumePath(text, vp) || vp.hasStream) {
            return false;
        }
        auto volume = DriveTable::instance().volume(vp.letter);
        linux_layer::DirEntry entry;
        return volume && volume->stat(vp.path, entry) == 0 && (entry.attributes & attr::Directory);
    }

    bool getVolumeInformation(const Path& root, VolumeInformation& info) override {
        auto volume = volumeOfRoot(root);
        if (!volume) {
            // A root that looks like a drive but has no volume gives PathNotFound; anything else
            // gives InvalidName.
            fail(root.size() >= 2 && root[1] == u':' ? error::PathNotFound : error::InvalidName);
            return false;
        }
        info = volume->information();
        return true;
    }

    // Builds a list with one "X:\" plus NUL per volume, ended by one more NUL. With drives C and D
    // the text is eight units: a buffer under nine gets nothing and nine is returned, otherwise
    // eight is returned and the final NUL follows them.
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

    // Sets one bit per volume, counted from A: C sets bit 2, so C and D together give 0xC.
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
            linux_layer::DirEntry entry;
            if (volume && volume->stat(u"\\Windows", entry) == 0 &&
                (entry.attributes & attr::Directory)) {
                // The folder name comes from the stat result and is appended after the letter,
                // colon and separator.
                return Path{v.letter, u':', u'\\'} + entry.name;
            }
        }
        return {};
    }

    DWORD addNetworkConnection(const Path&, const Path&, DWORD) override {
        // Network shares are reached through the host's own mounts here.
        return fail(error::NotSupported);
    }

    // Always fails with NotSupported, as adding a connection does.
    DWORD cancelNetworkConnection(const Path&, DWORD, bool) override {
        return fail(error::NotSupported);
    }

    // Both lastError and setLastError work on the calling thread's own slot.
    DWORD lastError() override { return threadLastError; }
    void setLastError(DWORD code) override { threadLastError = code; }
    // Message text comes from the Linux layer's fixed table, not from the host.
    std::u16string systemErrorMessage(DWORD code) override {
        return linux_layer::errorMessage(code);
    }

private:
    // One stream of the backup image as backupRead writes it: id is the header stream id,
    // streamName the name passed to readStream, and name the bytes written after the header.
    struct Segment {
        DWORD id = 0;
        std::u16string streamName;
        std::string name; // UTF-16LE bytes, as the image carries them
        std::uint64_t size = 0;
        bool isSecurity = false;
    };

    // The stream at state.index of the handle's backup image, if any.
    static bool segment(const HandleObject& handle, const BackupState& state, Segment& seg) {
        // With security on, index 0 is the security segment and every stream moves one place up.
        std::size_t index = state.index;
        if (state.includeSecurity) {
            if (index == 0) {
                seg = Segment{backup::SecurityData, {}, {}, 0, true};
                return true;
            }
            --index;
        }
        if (handle.hasStream) {
            // A handle on one stream backs up that stream as its data.
            if (index > 0) {
                return false;
            }
            // The stream is found again by its exact stored name. The header carries no name, so
            // the image reads like a file's main data.
            for (const auto& s : handle.streams.streams) {
                if (s.name == handle.stream) {
                    seg = Segment{backup::Data, s.name, {}, s.size, false};
                    return true;
                }
            }
            return false;
        }
        // Otherwise streams come in inventory order: the unnamed one as Data with no name, and
        // each named one as AlternateData with its ":name:$DATA" bytes.
        if (index >= handle.streams.streams.size()) {
            return false;
        }
        const auto& s = handle.streams.streams[index];
        seg.id = s.name.empty() ? backup::Data : backup::AlternateData;
        seg.streamName = s.name;
        seg.name = streamHeaderName(s.name);
        seg.size = s.size;
        return true;
    }
};

} // namespace

// One platform object for the process, built on the first call; C++ makes that first construction
// thread-safe.
Platform& systemPlatform() {
    static LinuxPlatform platform;
    return platform;
}

} // namespace tarnwick::platform
