// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The individual readers of a source stack (see reader.h for the stack).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpt_structures.h"
#include "reader.h"
#include "vhd_structures.h"

namespace tarnwick::sources {

// The last part of a path, for messages.
std::string baseName(const std::string& path);

// A file or block device as it is. For writing, a block device is opened
// exclusively (O_EXCL): the kernel refuses while anything has it mounted.
std::unique_ptr<Reader> openRaw(const std::string& path, bool forWriting, std::string& error);
// A raw reader for writing over a descriptor a write session holds; takes
// ownership of `fd` (a duplicate of the session's).
std::unique_ptr<Reader> openRawForWriting(const std::string& path, int fd, std::string& error);
// The writable stack of a claimed source: a raw reader over a duplicate of
// spec.claimedDescriptor (null and EPERM without one).
std::unique_ptr<Reader> openClaimed(const SourceSpec& spec, std::string& error);
// Reads `count` bytes at `offset`, across short reads and interruptions;
// fewer only at the end of the file, -1 with errno when nothing was read.
std::int64_t preadAll(int fd, void* buffer, std::size_t count, std::uint64_t offset);
// The file descriptor of a raw reader, for probing; -1 for any other reader.
int rawDescriptor(const Reader& reader);

// The segments of a split raw set ("disk.001", "disk.002", ...), in order,
// when `path` is the first of at least two; empty otherwise. When a later
// segment stands after a gap, `missing` names the first absent one and the
// segments before the gap are returned.
std::vector<std::string> splitSegments(const std::string& path, std::string* missing = nullptr);
// Refused when a segment is missing, is no regular file in the folder of
// `first`, or differs in size from the others (the last may be shorter).
std::unique_ptr<Reader> openSplitRaw(const std::string& first, std::string& error);

// Container formats decoded by their Debian libraries; read-only.
Container detectContainer(const std::string& path);
std::unique_ptr<Reader> openEwf(const std::string& path, std::string& error);
// `depth`: how many children stand above this disk in a differencing chain.
std::unique_ptr<Reader> openVhdi(const std::string& path, std::string& error, int depth = 0);
std::unique_ptr<Reader> openVmdk(const std::string& path, std::string& error);
std::unique_ptr<Reader> openQcow(const std::string& path, std::string& error);

// The longest chain of parent disks or backing files followed.
constexpr int maxParentDisks = 16;

// Where a parent named in a child image is looked for: beside the child, by
// the last part of the name only, so that a name in the image cannot point
// anywhere else on the host. Empty when no usable name is left.
std::string besideChild(const std::string& child, std::string named);

// A VHD's footer from its last sector, or from the copy in its first.
std::optional<VhdFooter> readVhdFooter(int fd, std::uint64_t fileSize, std::string& reason);
// A dynamic or differencing VHD (`footer` not fixed) read by its own block
// table and sector bitmaps; takes `fd`. A differencing disk's parent is
// opened beside it with openVhdi at depth + 1.
std::unique_ptr<Reader> openSparseVhd(int fd, const std::string& path, const VhdFooter& footer,
                                      int depth, std::string& error);

// A GUID partition table found on a disk, with its logical sector size
// (512 or 4096, found by where the header lies, as in images of 4Kn disks).
// The primary table is used when it is whole, the backup at the disk's end
// otherwise; the notes say which was missing or damaged. Empty when the disk
// has neither, or when its MBR holds partitions and no protective entry (an
// MBR disk with a stale GPT left behind). A zeroed MBR does not hide a GPT.
struct GptTable {
    std::uint32_t sectorSize = 512;
    std::vector<GptEntry> entries;
    std::vector<std::string> notes;
};
std::optional<GptTable> readGpt(Reader& disk);

// A reader that forwards to `reader`, which must outlive it.
std::unique_ptr<Reader> borrowReader(Reader& reader);

// A window [offset, offset + length) of another reader, clipped to its end.
std::unique_ptr<Reader> openWindow(std::unique_ptr<Reader> disk, std::uint64_t offset,
                                   std::uint64_t length, std::string description);

// Shadow-copy stores of an NTFS volume. storeCount is -1 with a reason when
// the volume cannot be examined, 0 when it holds none.
struct StoreInfo {
    std::uint64_t creationTime = 0; // FILETIME ticks
    bool inVolumeData = true;       // false: the store is marked offline
};
std::vector<StoreInfo> listShadowStores(Reader& volume, std::string& error);
std::unique_ptr<Reader> openShadowStore(std::unique_ptr<Reader> volume, int store,
                                        std::string& error);

} // namespace tarnwick::sources
