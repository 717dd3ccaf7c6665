// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operating system as the engine and the finder see it: file, backup, volume,
// directory, network and error services in the shape of the Windows calls. The
// Windows build forwards to the real calls; the Linux build serves the drive
// letters of its drive table (see drive_table.h).
//
// Contract: every operation reports failure through its result (an invalid
// handle, false, 0, an empty string) and records a system error code that
// lastError() returns on the same thread. Nothing here throws, except
// std::bad_alloc.

#include <cstdint>
#include <memory>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

// An open file, folder or stream. Owned by the layer; released by closeHandle.
struct HandleObject;
using Handle = HandleObject*;
inline constexpr Handle InvalidHandle = nullptr;

// An open directory listing; released by findClose.
struct FindObject;
using FindHandle = FindObject*;
inline constexpr FindHandle InvalidFindHandle = nullptr;

// Per-handle state of a backup read. Starts empty; released by a backupRead
// call with abort set.
struct BackupContext {
    void* state = nullptr;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Opens an existing file, folder (with BackupSemantics) or named stream
    // ("file:name") for reading. InvalidHandle and lastError() on failure.
    virtual Handle createFile(const Path& path, DWORD access, DWORD shareMode, DWORD flags) = 0;
    virtual bool closeHandle(Handle handle) = 0;

    // Reads the next bytes of the handle's backup image: per stream a 20-byte
    // header, the UTF-16 name (":name:$DATA" for a named stream, none for the
    // main data or the security stream), then the data. True with 0 bytes read
    // at the end of the image. With abort set it releases the context.
    virtual bool backupRead(Handle handle, std::uint8_t* buffer, DWORD bytesToRead,
                            DWORD& bytesRead, bool abort, bool processSecurity,
                            BackupContext& context) = 0;
    // Skips forward inside the current stream's data, stopping at its end.
    // False when nothing could be skipped (at a header or at the end).
    virtual bool backupSeek(Handle handle, DWORD lowBytesToSeek, DWORD highBytesToSeek,
                            DWORD& lowBytesSeeked, DWORD& highBytesSeeked,
                            BackupContext& context) = 0;

    // Reads from the current position of an open stream; fewer bytes at its end.
    virtual bool readFile(Handle handle, void* buffer, DWORD bytesToRead, DWORD& bytesRead) = 0;

    // Deletes a file or, given "file:name", exactly that named stream.
    virtual bool deleteFile(const Path& path) = 0;
    // Deletes exactly the named stream "file:name" of the file whose file
    // reference (record and sequence, as a listing's fileId gave it) is
    // `fileReference`; fails with ChangedSinceScan when the path now leads
    // to another file. 0 checks nothing beyond deleteFile.
    virtual bool deleteStreamOf(const Path& path, std::uint64_t fileReference) {
        return fileReference == 0 && deleteFile(path);
    }

    // Directory listing of "folder\*.*"-style patterns (the walk always lists
    // every entry). Lists "." and ".." in every folder but a root.
    virtual FindHandle findFirstFile(const Path& pattern, FindData& data) = 0;
    virtual bool findNextFile(FindHandle handle, FindData& data) = 0;
    virtual bool findClose(FindHandle handle) = 0;

    // True when the path names an existing directory (links followed).
    virtual bool directoryExists(const Path& path) = 0;

    // Volume services; root is "X:\".
    virtual bool getVolumeInformation(const Path& root, VolumeInformation& info) = 0;
    // Writes "C:\", NUL, "D:\", NUL, ..., NUL into buffer. Returns the length
    // without the final NUL, or the length needed when the buffer is too small.
    virtual DWORD getLogicalDriveStrings(DWORD bufferLength, char16_t* buffer) = 0;
    virtual DriveType getDriveType(const Path& root) = 0;
    virtual bool getDiskFreeSpace(const Path& root, DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                                  DWORD& numberOfFreeClusters, DWORD& totalNumberOfClusters) = 0;
    // Bit n set when drive letter 'A' + n is in use.
    virtual DWORD getLogicalDrives() = 0;
    // The Windows folder, or empty when there is none.
    virtual Path getWindowsDirectory() = 0;

    // Network connections: 0 on success, else a system error code.
    virtual DWORD addNetworkConnection(const Path& localName, const Path& remoteName,
                                       DWORD connectFlags) = 0;
    virtual DWORD cancelNetworkConnection(const Path& localName, DWORD connectFlags,
                                          bool force) = 0;

    virtual DWORD lastError() = 0;
    // Records a code for a failure the caller found itself (a refused name).
    virtual void setLastError(DWORD code) = 0;
    // The system's text for an error code, without trailing blanks, control
    // characters or full stops.
    virtual std::u16string systemErrorMessage(DWORD code) = 0;
};

// Bytes per cluster of the volume whose root is "X:\", or 0 when it cannot
// be told.
std::uint64_t clusterSize(Platform& platform, char16_t drive);

// The platform the program runs on.
Platform& systemPlatform();

// The platform a test put in place; null when none is.
Platform* replacementPlatform();

// The platform in use: the system's, unless a test put another in place.
// Inline, so that the system's platform is asked for where it is used: on
// Linux it lives in a layer above this one.
inline Platform& currentPlatform() {
    Platform* replaced = replacementPlatform();
    return replaced ? *replaced : systemPlatform();
}

// Puts a platform in place for this process (tests); nullptr restores the system's.
void setCurrentPlatform(Platform* platform);

// Puts a platform in place for the lifetime of the object.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& platform) { setCurrentPlatform(&platform); }
    ~ScopedPlatform() { setCurrentPlatform(nullptr); }
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};

} // namespace tarnwick::platform
