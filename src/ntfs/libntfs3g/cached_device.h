// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// libntfs-3g's device operations over a source's reader stack (see
// sources/reader.h). Read-only mounts keep recently read chunks in memory:
// the library reads one MFT record (1 KiB) per call, and a walk over 100,000
// files would otherwise cost 100,000 reads of the file, or decodes of an
// image's compressed chunks.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/large_pages.h"
#include "sources/reader.h"

struct _ntfs_volume;

namespace tarnwick::ntfs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

// Mounts the volume `source` names, read-only, through the caching device.
// Null with errno set on failure, like ntfs_mount; `error` then holds the
// reason when the source itself could not be opened (empty when libntfs-3g
// refused the volume: its log says why).
// `Scattered`: the mount reads records here and there (checking folders), so
// its cache keeps small chunks.
enum class ReadPattern { Sequential, Scattered };
_ntfs_volume* mountReadOnly(const sources::SourceSpec& source, std::string& error,
                            ReadPattern pattern = ReadPattern::Sequential);

// The same volume read-write, for a confirmed delete: only when
// source.writable() (a raw file or block device, or a partition of one; a
// block device opened exclusively), otherwise null with errno EROFS and the
// reason in `error`. Writes go straight through; nothing is cached.
_ntfs_volume* mountReadWrite(const sources::SourceSpec& source, std::string& error);

// A bare NTFS image or device at `path`, read-only.
_ntfs_volume* mountReadOnlyCached(const std::string& path);

// A reader of its own over the source a volume was mounted here from
// (read-only), for a thread that reads while others use the mount. Null when
// the volume was mounted otherwise, or the source cannot be opened again.
std::unique_ptr<sources::Reader> openReaderAgain(_ntfs_volume* vol);

struct ByteRange {
    std::uint64_t offset, length;
};
// Reads the ranges of a volume mounted here (read-only) in one call each and
// serves the library's next reads that fall inside them from memory, until
// the next call: a folder's index blocks, read one block per call by the
// library, cost one read of the file per run. The ranges in order until
// 256 KiB; anything else is left to the reads as they come.
void readAhead(_ntfs_volume* vol, std::span<const ByteRange> ranges);

// Pieces of a volume of one size each, copied where they were read before
// (folders' records, by the index build).
struct VolumeCopies {
    std::size_t size = 0;
    std::vector<std::uint64_t> offsets;       // ascending
    std::vector<const unsigned char*> pieces; // in the same order, into `storage`
    std::vector<std::vector<unsigned char, LargePages<unsigned char>>> storage;
};
// Serves the reads of a volume mounted here (read-only) that fall inside one
// of the pieces from the copies, for as long as it stays mounted.
void serveFromCopies(_ntfs_volume* vol, VolumeCopies copies);

} // namespace tarnwick::ntfs
