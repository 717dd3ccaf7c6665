// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which volumes the drive letters stand for.
//
// On Linux letters from C: upwards are given, in attach order, to NTFS images,
// NTFS block devices and host folders. A disk image or device gives one letter
// per NTFS partition, in partition order, then one per shadow-copy store. On Windows the system's
// own drives are used: attaching is not available and host paths are volume paths already.

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

enum class SourceKind { NtfsImage, NtfsDevice, HostFolder };

struct AttachedVolume {
    char16_t letter = 0;
    SourceKind kind = SourceKind::HostFolder;
    std::string hostPath;      // as attached (absolute)
    std::u16string fileSystem; // "NTFS", or the host folder's own file system
    // Where the letter comes from: "disk.vhdx, partition 2", "disk.img,
    // partition 1, shadow copy 2020-07-25 12:26:04 UTC", or the folder.
    std::string label;
    bool readOnly = false; // a container or shadow copy: deletes are refused
    // What a delete would meet, in words: "read-only until a confirmed
    // delete" (an image or device opened for writing only then), "read-only
    // device", "read-only mount", "read-write" (a mounted folder), or why
    // deletes are refused ("read-only: a shadow copy is never written").
    std::string access;
};

struct AttachResult {
    bool ok = false;
    char16_t letter = 0;            // the first of `letters`
    std::vector<char16_t> letters;  // every letter the source gave
    std::string error;              // names the source and the reason when !ok
    std::vector<std::string> notes; // parts of the source passed over, and why
};

// Attaches an NTFS image or device (read-only) or a host folder under the next
// free letters. Images may be raw, split raw, E01, VHD, VHDX, VMDK or QCOW2,
// told apart by content; a partitioned disk gives a letter per NTFS partition.
// A source that cannot be used is refused whole: nothing is left half attached
// and nothing is written to it.
AttachResult attachSource(const std::string& hostPath);

// Attaches every mounted NTFS file system not yet attached; returns how many.
int attachMountedNtfs();

// Volumes in letter order.
std::vector<AttachedVolume> attachedVolumes();

// Maps a host path to its volume path ("/mnt/win/Users" -> "D:\Users"), or a
// volume path given as such (case of the letter kept as typed). Empty when no
// attached volume holds the path.
Path hostToVolumePath(const std::string& hostPath);

// Detaches everything (tests, shutdown).
void detachAll();

// Whether this platform lets the user attach sources.
bool canAttachSources();

// Why the last failed delete on this thread failed, in words beyond its error
// code: which mount or loop device holds the volume, what makes it read-only.
// Empty when there is nothing to add.
std::string lastErrorDetail();

// One write session on the volume behind `letter` while the object lives:
// the source is claimed (locked, nothing else writing it, still the one
// attached) once, and many confirmed deletes share one read-write mount;
// each delete is still checked on its own. Without a batch every delete runs
// a session of its own. A batch that cannot open a session does nothing: the
// deletes inside it then fail with the reason.
//
// The deletes of a batch are done only once finish() has written them back
// and proven them from the disk: a caller reports success after it.
class WriteBatch {
public:
    explicit WriteBatch(char16_t letter);
    ~WriteBatch();
    // Ends the session: 0, or the code (lastErrorDetail() has the words) when
    // writing back or the proof failed, and none of the batch's deletes can
    // be taken as done. Called again, it returns 0.
    DWORD finish();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

private:
    char16_t letter_ = 0;
    bool open_ = false;
};

// Why the stream `stream` of the file or folder `file` ("C:\dir\a.dll") is
// never deleted ("holds the file's compressed contents"); empty when it may
// be, or when the platform cannot tell (the delete itself still checks).
std::string protectedStreamReasonOf(const Path& file, const std::u16string& stream);

// The volume path ("C:\\dir\\file", "C:\\" for the root) of the file or
// folder whose file reference (a listing's fileId: the record number in the
// low 48 bits, the sequence number in the high 16, or 0 there for the record
// as it is) is `reference`, checked by looking the path up again. 0, or
// FileNotFound when no file reachable by a path is there, ChangedSinceScan
// when the record holds another sequence number, NotSupported where the
// platform cannot tell (lastErrorDetail() has the words).
DWORD pathOfReference(char16_t letter, std::uint64_t reference, Path& path);

// The file reference of the file or folder at `path`, as a listing of its
// folder gives it (the root's too); 0 when it cannot be found or told.
std::uint64_t fileReferenceOf(const Path& path);

// How many files and folders the volume behind letter holds (for NTFS the
// MFT records in use, system files included): the work a walk of the whole
// volume has ahead. 0 when the platform cannot tell.
std::uint64_t volumeEntriesInUse(char16_t letter);

} // namespace tarnwick::platform
