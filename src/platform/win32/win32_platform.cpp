// SPDX-License-Identifier: GPL-3.0-or-later
// The platform operations on Windows: thin forwarding to the system's calls.

#include <windows.h>
#include <winnetwk.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/platform/delete_proof.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::platform {

namespace {

// Path holds char16_t, which on Windows has the size and encoding of wchar_t, so its buffer is
// handed to the wide calls in place, with no conversion.
const wchar_t* wide(const Path& path) {
    return reinterpret_cast<const wchar_t*>(path.c_str());
}

// A null Handle becomes INVALID_HANDLE_VALUE, and fromSystem maps that value back to
// InvalidHandle, so callers only ever meet the platform's own sentinel.
HANDLE toSystem(Handle handle) {
    return handle ? reinterpret_cast<HANDLE>(handle) : INVALID_HANDLE_VALUE;
}

Handle fromSystem(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? InvalidHandle : reinterpret_cast<Handle>(handle);
}

FileTime fromSystem(const ::FILETIME& t) {
    return FileTime{t.dwLowDateTime, t.dwHighDateTime};
}

// Each name is copied at full buffer width and its last unit forced to zero, so out.cFileName and
// the 14-unit short name stay terminated even when the system's name fills the buffer.
void copyFindData(const WIN32_FIND_DATAW& in, FindData& out) {
    out.dwFileAttributes = in.dwFileAttributes;
    out.ftCreationTime = fromSystem(in.ftCreationTime);
    out.ftLastAccessTime = fromSystem(in.ftLastAccessTime);
    out.ftLastWriteTime = fromSystem(in.ftLastWriteTime);
    out.nFileSizeHigh = in.nFileSizeHigh;
    out.nFileSizeLow = in.nFileSizeLow;
    std::copy_n(reinterpret_cast<const char16_t*>(in.cFileName), MaxPath, out.cFileName);
    out.cFileName[MaxPath - 1] = 0;
    std::copy_n(reinterpret_cast<const char16_t*>(in.cAlternateFileName), 14,
                out.cAlternateFileName);
    out.cAlternateFileName[13] = 0;
}

// The file's data streams and its file reference, read through a handle
// on the file itself (a link's own, never its target's).
std::optional<StreamsSeen> streamsOf(const Path& file) {
    // FILE_READ_ATTRIBUTES is enough for both queries below; backup semantics let a directory
    // open, the reparse-point flag keeps the handle on a link itself, and full sharing lets files
    // that others hold open be examined.
    const HANDLE h = ::CreateFileW(
        wide(file), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    StreamsSeen seen;
    BY_HANDLE_FILE_INFORMATION info{};
    std::vector<unsigned char> buffer(64 * 1024);
    // When this query fails, `read` is false, the stream loop never runs and the result is nullopt
    // once the handle is closed, so the reference and directory flag set next are then discarded.
    bool read = ::GetFileInformationByHandle(h, &info) != 0;
    // The 64-bit index joins the halves: high 0x5 and low 0x10 give 0x0000000500000010.
    seen.reference = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    seen.inventory.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The buffer grows fourfold while the system answers ERROR_MORE_DATA: 64 KiB, 256 KiB, 1 MiB,
    // 4 MiB, 16 MiB, 64 MiB; another error, or ERROR_MORE_DATA at 64 MiB, ends in nullopt.
    while (read && !::GetFileInformationByHandleEx(h, FileStreamInfo, buffer.data(),
                                                   ::DWORD(buffer.size()))) {
        // ERROR_HANDLE_EOF reports a file without streams; the emptied buffer makes the parse loop
        // run zero times, giving an inventory with no streams.
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            buffer.clear(); // no streams at all
            break;
        }
        read = ::GetLastError() == ERROR_MORE_DATA && buffer.size() < (64u << 20);
        buffer.resize(buffer.size() * 4);
    }
    ::CloseHandle(h);
    if (!read) {
        return std::nullopt;
    }
    // Entries are variable-length and chained by NextEntryOffset; each fixed part is copied out
    // with memcpy because an entry's offset need not suit the struct's alignment, and a name
    // reaching past the buffer rejects the whole result.
    for (std::size_t at = 0; at + sizeof(FILE_STREAM_INFO) <= buffer.size();) {
        FILE_STREAM_INFO entry;
        std::memcpy(&entry, buffer.data() + at, sizeof entry);
        const std::size_t nameAt = at + offsetof(FILE_STREAM_INFO, StreamName);
        if (nameAt + entry.StreamNameLength > buffer.size()) {
            return std::nullopt;
        }
        // StreamNameLength counts bytes, so halving it gives UTF-16 units.
        std::u16string name(entry.StreamNameLength / 2, u'\0');
        std::memcpy(name.data(), buffer.data() + nameAt, name.size() * 2);
        // ":name:$DATA", "::$DATA" for the main data.
        constexpr std::u16string_view type = u":$DATA";
        // Only data streams are kept, stripped of the leading colon and the ":$DATA" suffix:
        // ":zone:$DATA" becomes "zone", and "::$DATA" (size 7 against the suffix's 6) becomes the
        // empty name of the main data.
        if (name.size() > type.size() && name.front() == u':' && name.ends_with(type)) {
            seen.inventory.streams.push_back({name.substr(1, name.size() - 1 - type.size()),
                                              std::uint64_t(entry.StreamSize.QuadPart)});
        }
        if (entry.NextEntryOffset == 0) {
            break;
        }
        at += entry.NextEntryOffset;
    }
    return seen;
}

class Win32Platform final : public Platform {
public:
    // Only existing objects are opened (OPEN_EXISTING), without security attributes or a template;
    // failure comes back as InvalidHandle.
    Handle createFile(const Path& path, DWORD access, DWORD shareMode, DWORD flags) override {
        return fromSystem(
            ::CreateFileW(wide(path), access, shareMode, nullptr, OPEN_EXISTING, flags, nullptr));
    }

    // Only "file:name" with a named stream is ever deleted, and a link or
    // junction loses its own stream, never its target's.
    bool deleteFile(const Path& path) override { return deleteStreamOf(path, 0); }

    // The colon is sought after the last separator, or from index 2 when there is none, so a
    // drive's "C:" is never taken for a stream: "C:\dir\f.txt:zone" passes, while "C:\dir\f.txt"
    // and "C:\dir\f.txt::$DATA" are refused with ERROR_ACCESS_DENIED.
    bool deleteStreamOf(const Path& path, std::uint64_t fileReference) override {
        const auto slash = path.find_last_of(u"\\/");
        const auto colon = path.find(u':', slash == Path::npos ? 2 : slash + 1);
        if (colon == Path::npos || colon + 1 >= path.size() || path[colon + 1] == u':') {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        // DELETE access is all the disposition needs; the reparse-point flag keeps the handle on a
        // link's own stream rather than its target's.
        const HANDLE h = ::CreateFileW(
            wide(path), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        // On NTFS the file index is the file reference, sequence included.
        BY_HANDLE_FILE_INFORMATION file{};
        // A zero reference skips the identity check; otherwise a file whose index differs from the
        // reference the caller recorded is left alone and reported as error::ChangedSinceScan.
        if (fileReference != 0 &&
            (!::GetFileInformationByHandle(h, &file) ||
             ((std::uint64_t(file.nFileIndexHigh) << 32) | file.nFileIndexLow) != fileReference)) {
            ::CloseHandle(h);
            ::SetLastError(error::ChangedSinceScan);
            return false;
        }
        // Read before the delete, and again once the handle is closed (the
        // delete takes effect then): the one proof every volume gives.
        const Path owner = path.substr(0, colon);
        // The inventory before the delete is taken while the handle is still open; if it cannot be
        // read, nothing is marked and its error code is kept across CloseHandle.
        const std::optional<StreamsSeen> before = streamsOf(owner);
        if (!before) {
            const ::DWORD err = ::GetLastError();
            ::CloseHandle(h);
            ::SetLastError(err);
            return false;
        }
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        const BOOL ok =
            ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
        // Captured before CloseHandle, which may overwrite the thread's last error.
        const ::DWORD err = ::GetLastError();
        ::CloseHandle(h);
        if (!ok) {
            ::SetLastError(err);
            return false;
        }
        // The second inventory is read only after CloseHandle because the marked stream is removed
        // when the handle closes; both inventories and the stream name after the colon go to
        // proveDelete, with nullopt passed when the rereading fails.
        if (!proveDelete(*before, streamsOf(owner), path.substr(colon + 1))) {
            ::SetLastError(error::DeleteNotVerified);
            return false;
        }
        ::SetLastError(0);
        return true;
    }
    bool closeHandle(Handle handle) override { return ::CloseHandle(toSystem(handle)) != 0; }

    // BackupRead keeps its place in the stream in context.state between calls, so every call on
    // one handle, including the final abort call, must get the same context.
    bool backupRead(Handle handle, std::uint8_t* buffer, DWORD bytesToRead, DWORD& bytesRead,
                    bool abort, bool processSecurity, BackupContext& context) override {
        ::DWORD read = 0;
        const BOOL ok = ::BackupRead(toSystem(handle), buffer, bytesToRead, &read, abort,
                                     processSecurity, &context.state);
        bytesRead = read;
        return ok != 0;
    }

    bool backupSeek(Handle handle, DWORD low, DWORD high, DWORD& lowSeeked, DWORD& highSeeked,
                    BackupContext& context) override {
        ::DWORD l = 0, h = 0;
        const BOOL ok = ::BackupSeek(toSystem(handle), low, high, &l, &h, &context.state);
        lowSeeked = l;
        highSeeked = h;
        return ok != 0;
    }

    // A synchronous read: no OVERLAPPED structure is passed.
    bool readFile(Handle handle, void* buffer, DWORD bytesToRead, DWORD& bytesRead) override {
        ::DWORD read = 0;
        const BOOL ok = ::ReadFile(toSystem(handle), buffer, bytesToRead, &read, nullptr);
        bytesRead = read;
        return ok != 0;
    }

    // On failure `data` is left untouched and InvalidFindHandle is returned.
    FindHandle findFirstFile(const Path& pattern, FindData& data) override {
        WIN32_FIND_DATAW found{};
        const HANDLE h = ::FindFirstFileW(wide(pattern), &found);
        if (h == INVALID_HANDLE_VALUE) {
            return InvalidFindHandle;
        }
        copyFindData(found, data);
        return reinterpret_cast<FindHandle>(h);
    }
    bool findNextFile(FindHandle handle, FindData& data) override {
        WIN32_FIND_DATAW found{};
        if (!::FindNextFileW(reinterpret_cast<HANDLE>(handle), &found)) {
            return false;
        }
        copyFindData(found, data);
        return true;
    }
    bool findClose(FindHandle handle) override {
        return ::FindClose(reinterpret_cast<HANDLE>(handle)) != 0;
    }

    bool directoryExists(const Path& path) override {
        const ::DWORD a = ::GetFileAttributesW(wide(path));
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    }

    bool getVolumeInformation(const Path& root, VolumeInformation& info) override {
        wchar_t name[MAX_PATH + 1] = {};
        wchar_t fileSystem[MAX_PATH + 1] = {};
        ::DWORD serial = 0, maxComponent = 0, flags = 0;
        if (!::GetVolumeInformationW(wide(root), name, MAX_PATH + 1, &serial, &maxComponent, &flags,
                                     fileSystem, MAX_PATH + 1)) {
            return false;
        }
        info.volumeName = reinterpret_cast<const char16_t*>(name);
        info.serialNumber = serial;
        info.maxComponentLength = maxComponent;
        info.fileSystemFlags = flags;
        info.fileSystemName = reinterpret_cast<const char16_t*>(fileSystem);
        return true;
    }

    // Forwards the system's return unchanged: the length written, or the length needed when
    // `bufferLength` is too small, or zero on failure.
    DWORD getLogicalDriveStrings(DWORD bufferLength, char16_t* buffer) override {
        return ::GetLogicalDriveStringsW(bufferLength, reinterpret_cast<wchar_t*>(buffer));
    }

    // The result is cast directly, so DriveType's values must equal the system's DRIVE_* codes.
    DriveType getDriveType(const Path& root) override {
        return DriveType(::GetDriveTypeW(wide(root)));
    }

    bool getDiskFreeSpace(const Path& root, DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                          DWORD& freeClusters, DWORD& totalClusters) override {
        ::DWORD spc = 0, bps = 0, fc = 0, tc = 0;
        if (!::GetDiskFreeSpaceW(wide(root), &spc, &bps, &fc, &tc)) {
            return false;
        }
        sectorsPerCluster = spc;
        bytesPerSector = bps;
        freeClusters = fc;
        totalClusters = tc;
        return true;
    }

    DWORD getLogicalDrives() override { return ::GetLogicalDrives(); }

    // Zero means failure and a count above MAX_PATH means the buffer was too small; both give an
    // empty path.
    Path getWindowsDirectory() override {
        wchar_t buffer[MAX_PATH + 1] = {};
        const UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH) {
            return {};
        }
        return Path(reinterpret_cast<const char16_t*>(buffer), n);
    }

    // The paths are copied into wstrings because NETRESOURCEW takes non-const pointers; the copies
    // outlive the call. No user name or password is passed.
    DWORD addNetworkConnection(const Path& localName, const Path& remoteName,
                               DWORD connectFlags) override {
        NETRESOURCEW resource{};
        resource.dwType = RESOURCETYPE_DISK;
        std::wstring local(localName.begin(), localName.end());
        std::wstring remote(remoteName.begin(), remoteName.end());
        resource.lpLocalName = local.data();
        resource.lpRemoteName = remote.data();
        return ::WNetAddConnection3W(nullptr, &resource, nullptr, nullptr, connectFlags);
    }

    DWORD cancelNetworkConnection(const Path& localName, DWORD connectFlags, bool force) override {
        return ::WNetCancelConnection2W(wide(localName), connectFlags, force);
    }

    DWORD lastError() override { return ::GetLastError(); }
    void setLastError(DWORD code) override { ::SetLastError(code); }

    // The application's own codes are answered first; other codes go to the system, and trailing
    // spaces, line breaks and periods are cut, so "The system cannot find the file specified.\r\n"
    // loses its last three characters. An unknown code yields an empty string.
    std::u16string systemErrorMessage(DWORD code) override {
        if (std::u16string own = applicationErrorMessage(code); !own.empty()) {
            return own;
        }
        wchar_t* text = nullptr;
        const ::DWORD n =
            ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        std::u16string message;
        if (n && text) {
            message.assign(reinterpret_cast<const char16_t*>(text), n);
        }
        if (text) {
            ::LocalFree(text);
        }
        while (!message.empty() && (message.back() <= u' ' || message.back() == u'.')) {
            message.pop_back();
        }
        return message;
    }
};

} // namespace

// A function-local static: one instance, built on first use with thread-safe initialisation.
Platform& systemPlatform() {
    static Win32Platform platform;
    return platform;
}

// The system's own drives are the volumes; nothing is attached by hand.

AttachResult attachSource(const std::string& hostPath) {
    // Always fails, with the reason in `error`.
    AttachResult result;
    result.error = hostPath + ": images and devices are not attached on this system";
    return result;
}

int attachMountedNtfs() {
    return 0;
}

std::vector<AttachedVolume> attachedVolumes() {
    std::vector<AttachedVolume> out;
    const ::DWORD mask = ::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (mask & (1u << i)) {
            AttachedVolume v;
            v.letter = char16_t(u'A' + i);
            v.hostPath = std::string(1, char('A' + i)) + ":\\";
            VolumeInformation info;
            if (systemPlatform().getVolumeInformation(Path{v.letter, u':', u'\\'}, info)) {
                v.fileSystem = info.fileSystemName;
            }
            out.push_back(v);
        }
    }
    return out;
}

// Only forward slashes are changed; the rest of the UTF-8 path is converted as it stands.
Path hostToVolumePath(const std::string& hostPath) {
    Path path = fromUtf8(hostPath);
    std::replace(path.begin(), path.end(), u'/', u'\\');
    return path;
}

void detachAll() {}

bool canAttachSources() {
    return false;
}

std::string lastErrorDetail() {
    return {};
}

// The system's own drives are written directly; there is no mount to hold.
WriteBatch::WriteBatch(char16_t letter) : letter_(letter) {}
WriteBatch::~WriteBatch() = default;
std::string protectedStreamReasonOf(const Path&, const std::u16string&) {
    return {}; // the system refuses on its own what it must keep
}

DWORD WriteBatch::finish() {
    return 0;
}

} // namespace tarnwick::platform
