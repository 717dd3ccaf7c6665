// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plain values that cross the platform boundary. They carry the fields of the
// operating system's own records (find data, file times, backup stream headers)
// without depending on any system header.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::platform {

using DWORD = std::uint32_t;

// Volume paths are UTF-16: "C:\dir\file", a stream "C:\dir\file:name", a root "C:\".
using Path = std::u16string;

// 100-nanosecond intervals since 1601-01-01 UTC, split in two halves.
struct FileTime {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;

    std::uint64_t value() const { return (std::uint64_t(dwHighDateTime) << 32) | dwLowDateTime; }
    static FileTime fromValue(std::uint64_t v) { return {DWORD(v & 0xFFFFFFFFu), DWORD(v >> 32)}; }
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

namespace attr {
inline constexpr DWORD ReadOnly = 0x1;
inline constexpr DWORD Hidden = 0x2;
inline constexpr DWORD System = 0x4;
inline constexpr DWORD Directory = 0x10;
inline constexpr DWORD Archive = 0x20;
inline constexpr DWORD Device = 0x40;
inline constexpr DWORD Normal = 0x80;
inline constexpr DWORD Temporary = 0x100;
inline constexpr DWORD SparseFile = 0x200;
inline constexpr DWORD ReparsePoint = 0x400;
inline constexpr DWORD Compressed = 0x800;
} // namespace attr

inline constexpr std::size_t MaxPath = 260;

// One directory entry, with the fields of the system's find record.
struct FindData {
    DWORD dwFileAttributes = 0;
    FileTime ftCreationTime;
    FileTime ftLastAccessTime;
    FileTime ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    char16_t cFileName[MaxPath] = {}; // NUL-terminated
    char16_t cAlternateFileName[14] = {};
    // The entry's identity on its volume (MFT record number, inode number);
    // 0 where the system does not say. Lets a walk notice a folder that
    // reappears below itself.
    std::uint64_t fileId = 0;

    std::u16string fileName() const { return std::u16string(cFileName); }
    void setFileName(const std::u16string& name); // cut to MaxPath - 1 units
    std::uint64_t fileSize() const { return (std::uint64_t(nFileSizeHigh) << 32) | nFileSizeLow; }
    bool isDirectory() const { return (dwFileAttributes & attr::Directory) != 0; }
};

// Backup image: each stream starts with a 20-byte header laid out as
// stream id, attributes, 64-bit size (low half first), name size in bytes.
namespace backup {
inline constexpr DWORD Data = 1;
inline constexpr DWORD EaData = 2;
inline constexpr DWORD SecurityData = 3;
inline constexpr DWORD AlternateData = 4;
inline constexpr std::size_t HeaderSize = 20;
} // namespace backup

// Access, share and flag bits of the open call.
namespace access {
inline constexpr DWORD GenericRead = 0x80000000u;
inline constexpr DWORD GenericWrite = 0x40000000u;
} // namespace access
namespace share {
inline constexpr DWORD Read = 0x1;
inline constexpr DWORD Write = 0x2;
inline constexpr DWORD Delete = 0x4;
} // namespace share
namespace flags {
inline constexpr DWORD BackupSemantics = 0x02000000u;
// Opens a link or junction itself rather than what it points at.
inline constexpr DWORD OpenReparsePoint = 0x00200000u;
inline constexpr DWORD SequentialScan = 0x08000000u;
} // namespace flags

enum class DriveType : DWORD {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6,
};

struct VolumeInformation {
    std::u16string volumeName;
    DWORD serialNumber = 0;
    DWORD maxComponentLength = 0;
    DWORD fileSystemFlags = 0;
    std::u16string fileSystemName;
};

// System error codes the layer sets as its last error. On Windows they are the
// system's own codes; the Linux layer uses the same numbers for the same causes.
namespace error {
inline constexpr DWORD Success = 0;
inline constexpr DWORD FileNotFound = 2;
inline constexpr DWORD PathNotFound = 3;
inline constexpr DWORD AccessDenied = 5;
inline constexpr DWORD InvalidHandle = 6;
inline constexpr DWORD NotEnoughMemory = 8;
inline constexpr DWORD NoMoreFiles = 18;
inline constexpr DWORD WriteProtect = 19;
inline constexpr DWORD NotReady = 21;
inline constexpr DWORD WriteFault = 29;
inline constexpr DWORD ReadFault = 30;
inline constexpr DWORD SharingViolation = 32;
inline constexpr DWORD HandleEof = 38;
inline constexpr DWORD NotSupported = 50;
inline constexpr DWORD BadNetName = 67;
inline constexpr DWORD InvalidParameter = 87;
inline constexpr DWORD InvalidName = 123;
inline constexpr DWORD FileExists = 80;
inline constexpr DWORD DirNotEmpty = 145;
// Codes of our own (bit 29 marks application codes, so the system never
// uses them).
// A library call failed without saying why; never taken for success.
inline constexpr DWORD UnexplainedFailure = 0x20000001u;
// After a delete the file's streams were read again and did not show exactly
// the one stream gone and every other stream as before.
inline constexpr DWORD DeleteNotVerified = 0x20000002u;
// The file at the path is not the one the scan listed (its record was reused),
// or the source is not the one that was attached.
inline constexpr DWORD ChangedSinceScan = 0x20000003u;
// The stream holds something the file or the volume cannot do without.
inline constexpr DWORD ProtectedStream = 0x20000004u;
// A write failed part-way; the volume was marked for a check at its next
// mount, and nothing more is written to it.
inline constexpr DWORD VolumeNeedsCheck = 0x20000005u;
// After writing a stream back, a fresh reading of the volume did not show it
// holding exactly the bytes written.
inline constexpr DWORD WriteNotVerified = 0x20000010u;
} // namespace error

} // namespace tarnwick::platform
