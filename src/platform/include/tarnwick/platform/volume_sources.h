#pragma once
// Which volumes the drive letters stand for.
//
// On Linux letters from C: upwards are given, in attach order, to NTFS images,
// NTFS block devices and host folders. On Windows the system's own drives are
// used: attaching is not available and host paths are volume paths already.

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
};

struct AttachResult {
    bool ok = false;
    char16_t letter = 0;
    std::string error; // names the source and the reason when !ok
};

// Attaches an NTFS image or device (read-only) or a host folder under the next
// free letter. A source that cannot be used is refused whole: nothing is left
// half attached and nothing is written to it.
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

// Keeps the volume behind `letter` open for writing while the object lives, so
// that many confirmed deletes share one read-write mount; each delete is still
// checked on its own. Without a batch every delete opens and closes the volume
// for writing by itself. A batch that cannot open the volume for writing does
// nothing: the deletes inside it then fail with the reason.
class WriteBatch {
public:
    explicit WriteBatch(char16_t letter);
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

private:
    char16_t letter_ = 0;
    bool open_ = false;
};

// How many files and folders the volume behind letter holds (for NTFS the
// MFT records in use, system files included): the work a walk of the whole
// volume has ahead. 0 when the platform cannot tell.
std::uint64_t volumeEntriesInUse(char16_t letter);

} // namespace tarnwick::platform
