// SPDX-License-Identifier: GPL-3.0-or-later
#include "cached_device.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <list>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "ntfs3g.h"

extern "C" {
#include <ntfs-3g/device.h>
}
#undef min
#undef max

namespace tarnwick::ntfs {

namespace {

// With the default 32 KiB chunks this is 8 MiB; a Scattered mount's 4 KiB chunks make it 1 MiB.
constexpr std::size_t chunkCount = 256; // 8 MiB per mounted volume
// Read-only reads of this many bytes or more skip the chunk cache and go to the reader or the
// read-ahead stretches.
constexpr s64 directRead = 4096;
// Cap on the total bytes one readAhead call reads. Ranges are taken in order and stop at the first
// one that would pass it.
constexpr std::size_t aheadLimit = 256 * 1024;

struct Device {
    sources::SourceSpec spec;
    bool forWriting = false;
    // Set by mount from the read pattern. Every chunk starts at a multiple of it.
    s64 chunkSize = 32 * 1024;
    std::string error;
    std::unique_ptr<sources::Reader> reader;
    // Used only by deviceSeek, deviceRead and deviceWrite. The pread and pwrite paths take
    // explicit offsets.
    s64 position = 0;
    // A chunk's buffer is never cleared: only the `size` bytes read count.
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };
    // Least recently used at the back.
    std::list<std::pair<s64, Chunk>> chunks;
    // Maps a chunk's start to its list node. List iterators survive splice, so entries stay valid
    // as chunks move to the front.
    std::unordered_map<s64, decltype(chunks)::iterator> index;
    // Stretches read ahead in one call each (a folder's index blocks), laid
    // end to end in one buffer.
    struct Stretch {
        s64 start;
        // `size` is the bytes actually read, which may be less than the range asked for. `at` is
        // where they begin in aheadBytes.
        std::size_t size, at;
    };
    std::vector<Stretch> ahead;
    std::vector<char> aheadBytes;
    // Consulted only on read-only devices, and only after serveFromCopies accepted them.
    VolumeCopies copies;

    // Copies a read that lies wholly inside one copied piece.
    bool fromCopies(char* out, s64 count, s64 offset) const {
        // upper_bound gives the first piece starting after `offset`, so the piece before it is the
        // only one that can hold the read. Example: offsets {0, 4096}, size 1024, offset 4200,
        // count 1000: piece 1, inside 104, and 1000 > 920 rejects it.
        const auto after =
            std::upper_bound(copies.offsets.begin(), copies.offsets.end(), std::uint64_t(offset));
        if (after == copies.offsets.begin()) {
            return false;
        }
        const auto piece = std::size_t(after - copies.offsets.begin()) - 1;
        const std::uint64_t inside = std::uint64_t(offset) - copies.offsets[piece];
        // Compared by subtraction so that inside + count cannot overflow.
        if (inside >= copies.size || std::uint64_t(count) > copies.size - inside) {
            return false;
        }
        std::memcpy(out, copies.pieces[piece] + inside, std::size_t(count));
        return true;
    }

    // Copies a read that lies wholly inside one stretch read ahead.
    bool fromAhead(char* out, s64 count, s64 offset) const {
        // Linear scan; the first stretch wholly containing the read serves it. A read spanning two
        // stretches is not served here.
        for (const Stretch& s : ahead) {
            if (offset >= s.start && count <= s64(s.size) &&
                offset - s.start <= s64(s.size) - count) {
                std::memcpy(out, aheadBytes.data() + s.at + std::size_t(offset - s.start),
                            std::size_t(count));
                return true;
            }
        }
        return false;
    }

    // The chunk starting at `start`, read on first use. Null on a read error.
    const Chunk* chunk(s64 start) {
        // A hit moves the chunk to the front as most recently used.
        const auto hit = index.find(start);
        if (hit != index.end()) {
            chunks.splice(chunks.begin(), chunks, hit->second);
            return &hit->second->second;
        }
        Chunk data;
        // When full, the back (least recent) chunk is evicted. If the read below then fails, its
        // buffer is freed with `data`, and the cache holds one chunk fewer until a later miss
        // allocates again.
        if (chunks.size() >= chunkCount) {
            // Reuse the oldest chunk's buffer: no allocation.
            index.erase(chunks.back().first);
            data = std::move(chunks.back().second);
            chunks.pop_back();
        } else {
            data.bytes.reset(new char[std::size_t(chunkSize)]);
        }
        const std::int64_t got =
            reader->read(data.bytes.get(), std::size_t(chunkSize), std::uint64_t(start));
        if (got < 0) {
            return nullptr;
        }
        // A short read near the volume's end leaves size below chunkSize; devicePread stops there.
        data.size = std::size_t(got);
        chunks.emplace_front(start, std::move(data));
        index[start] = chunks.begin();
        return &chunks.front().second;
    }
};

// The last failure of a source on this thread, for the mount's caller.
thread_local std::string lastSourceError;

// d_private holds the Device that mount passed to ntfs_device_alloc; deviceClose deletes it and
// nulls it.
Device* device(ntfs_device* dev) {
    return static_cast<Device*>(dev->d_private);
}

int deviceOpen(ntfs_device* dev, int flags) {
    Device* d = device(dev);
    // Both O_WRONLY and O_RDWR count as a write open.
    const bool wantsWrite = (flags & O_ACCMODE) != O_RDONLY;
    if (wantsWrite && !d->forWriting) {
        errno = EROFS;
        return -1;
    }
    // libntfs-3g only sees errno, so the source's text is kept in lastSourceError for mount to
    // report.
    d->reader = sources::openSource(d->spec, wantsWrite, d->error);
    if (!d->reader) {
        lastSourceError = d->error;
        // Keeps the library from seeing a failure with errno 0.
        if (errno == 0) {
            errno = EIO;
        }
        return -1;
    }
    NDevSetOpen(dev);
    if (!wantsWrite) {
        NDevSetReadOnly(dev);
    }
    return 0;
}

int deviceClose(ntfs_device* dev) {
    Device* d = device(dev);
    int rc = 0;
    // Only write mounts flush the reader. The sync result becomes close's result, but the Device
    // is deleted either way.
    if (d && d->reader && d->forWriting) {
        rc = d->reader->sync();
    }
    delete d;
    dev->d_private = nullptr;
    NDevClearOpen(dev);
    return rc;
}

s64 devicePread(ntfs_device* dev, void* buffer, s64 count, s64 offset) {
    Device* d = device(dev);
    if (count < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    // Copies are tried before the size split, so they serve small and large reads alike.
    if (!d->copies.offsets.empty() && !d->forWriting && d->fromCopies(out, count, offset)) {
        return count;
    }
    // A page or more (a directory's index block, a stream's data) is read
    // as asked: through a chunk it would cost a copy of the whole chunk for
    // a block its neighbours seldom share.
    if (count >= directRead || d->forWriting) {
        if (!d->forWriting && !d->ahead.empty() && d->fromAhead(out, count, offset)) {
            return count;
        }
        return d->reader->read(out, std::size_t(count), std::uint64_t(offset));
    }
    s64 done = 0;
    while (done < count) {
        const s64 at = offset + done;
        // Example: chunkSize 32768, at 40000 gives start 32768 and inside 7232.
        const s64 start = at - at % d->chunkSize;
        const Device::Chunk* data = d->chunk(start);
        if (!data) {
            // Bytes already copied are returned as a short read. Only a failure on the first chunk
            // reports -1.
            return done > 0 ? done : -1;
        }
        const s64 inside = at - start;
        if (inside >= s64(data->size)) {
            break; // end of the volume
        }
        const s64 n = std::min<s64>(count - done, s64(data->size) - inside);
        std::memcpy(out + done, data->bytes.get() + inside, std::size_t(n));
        done += n;
    }
    return done;
}

s64 devicePwrite(ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
    Device* d = device(dev);
    // Refused both for a read-only mount and when the library opened the device read-only.
    if (!d->forWriting || NDevReadOnly(dev)) {
        errno = EROFS;
        return -1;
    }
    if (count < 0 || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // The dirty flag is what makes deviceSync call the reader's sync.
    NDevSetDirty(dev);
    return d->reader->write(buffer, std::size_t(count), std::uint64_t(offset));
}

s64 deviceSeek(ntfs_device* dev, s64 offset, int whence) {
    Device* d = device(dev);
    switch (whence) {
    case SEEK_SET:
        d->position = offset;
        break;
    case SEEK_CUR:
        d->position += offset;
        break;
    case SEEK_END:
        // The end is the reader's size, the size of the decoded volume.
        d->position = s64(d->reader->size()) + offset;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    return d->position;
}

s64 deviceRead(ntfs_device* dev, void* buffer, s64 count) {
    // Only a positive count advances the position; errors and end of volume leave it.
    const s64 n = devicePread(dev, buffer, count, device(dev)->position);
    if (n > 0) {
        device(dev)->position += n;
    }
    return n;
}

s64 deviceWrite(ntfs_device* dev, const void* buffer, s64 count) {
    const s64 n = devicePwrite(dev, buffer, count, device(dev)->position);
    if (n > 0) {
        device(dev)->position += n;
    }
    return n;
}

int deviceSync(ntfs_device* dev) {
    Device* d = device(dev);
    // Dirty is cleared only after a successful sync, so a failed sync is tried again on the next
    // call.
    if (d->forWriting && NDevDirty(dev)) {
        if (d->reader->sync() != 0) {
            return -1;
        }
        NDevClearDirty(dev);
    }
    return 0;
}

// The volume is whatever the stack decodes: a plain file of its size, never
// the host file or device below it.
int deviceStat(ntfs_device* dev, struct stat* buf) {
    std::memset(buf, 0, sizeof *buf);
    buf->st_mode = S_IFREG | (device(dev)->forWriting ? 0644 : 0444);
    buf->st_size = off_t(device(dev)->reader->size());
    buf->st_blksize = 4096;
    return 0;
}

int deviceIoctl(ntfs_device* dev, unsigned long request, void* argp) {
    switch (request) {
    // Reports the decoded volume's size and a fixed 512-byte sector. Any other request fails with
    // ENOTTY.
    case BLKGETSIZE64:
        *static_cast<std::uint64_t*>(argp) = device(dev)->reader->size();
        return 0;
    case BLKSSZGET:
        *static_cast<int*>(argp) = 512;
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

// Positional: the order must match the fields of ntfs_device_operations.
ntfs_device_operations readerOperations = {
    deviceOpen,  deviceClose,  deviceSeek, deviceRead, deviceWrite,
    devicePread, devicePwrite, deviceSync, deviceStat, deviceIoctl,
};

ntfs_volume* mount(const sources::SourceSpec& source, bool forWriting, std::string& error,
                   ReadPattern pattern = ReadPattern::Sequential) {
    error.clear();
    // Refused before any allocation, with the source's own reason.
    if (forWriting && !source.writable()) {
        error = source.where() + " is read-only: " + source.whyReadOnly();
        errno = EROFS;
        return nullptr;
    }
    auto* state = new Device();
    state->spec = source;
    state->forWriting = forWriting;
    // Records read far apart gain nothing from their neighbours.
    state->chunkSize = pattern == ReadPattern::Scattered ? 4096 : 32 * 1024;
    ntfs_device* dev = ntfs_device_alloc(source.hostPath.c_str(), 0, &readerOperations, state);
    if (!dev) {
        // errno is saved around the delete so the caller sees the allocation's failure.
        const int err = errno;
        delete state;
        errno = err;
        return nullptr;
    }
    // Cleared so that `error` reflects only this mount. errno starts at 0 so deviceOpen can tell
    // whether openSource set it.
    lastSourceError.clear();
    errno = 0;
    ntfs_volume* vol = ntfs_device_mount(dev, forWriting ? NTFS_MNT_EXCLUSIVE : NTFS_MNT_RDONLY);
    if (!vol) {
        const int err = errno;
        error = lastSourceError;
        // If the library left the device open, deviceClose deletes the Device; if it was never
        // opened, it is deleted here. A null d_private means it is already gone.
        if (dev->d_private) {
            if (NDevOpen(dev)) {
                deviceClose(dev);
            } else {
                delete device(dev);
                dev->d_private = nullptr;
            }
        }
        ntfs_device_free(dev);
        // Restored after cleanup calls that may change errno.
        errno = err;
    }
    return vol;
}

} // namespace

ntfs_volume* mountReadOnly(const sources::SourceSpec& source, std::string& error,
                           ReadPattern pattern) {
    return mount(source, false, error, pattern);
}

ntfs_volume* mountReadWrite(const sources::SourceSpec& source, std::string& error) {
    // Chunk size is irrelevant here, since write mounts never use the chunk cache.
    return mount(source, true, error);
}

ntfs_volume* mountReadOnlyCached(const std::string& path) {
    sources::SourceSpec spec;
    spec.hostPath = path;
    std::string error;
    return mountReadOnly(spec, error);
}

std::unique_ptr<sources::Reader> openReaderAgain(ntfs_volume* vol) {
    // Only devices with these operations carry a Device in d_private.
    if (!vol || !vol->dev || vol->dev->d_ops != &readerOperations) {
        return nullptr;
    }
    const Device* d = device(vol->dev);
    if (d->forWriting) {
        return nullptr;
    }
    std::string error;
    return sources::openSource(d->spec, false, error);
}

void readAhead(ntfs_volume* vol, std::span<const ByteRange> ranges) {
    if (!vol || !vol->dev || vol->dev->d_ops != &readerOperations) {
        return;
    }
    Device* d = device(vol->dev);
    // Cleared before any early return, so stretches from an earlier call never serve reads once
    // readAhead is called again.
    d->ahead.clear();
    if (d->forWriting || !d->reader) {
        return;
    }
    std::size_t total = 0;
    // Example: ranges of 200, 100 and 10 KiB give total = 200 KiB. The second does not fit, and
    // the loop stops there, so the third is never tried.
    for (const ByteRange& r : ranges) {
        if (r.length > aheadLimit - total) {
            break;
        }
        total += std::size_t(r.length);
    }
    // The buffer only grows and is reused across calls.
    if (d->aheadBytes.size() < total) {
        d->aheadBytes.resize(total);
    }
    std::size_t at = 0;
    for (const ByteRange& r : ranges) {
        // The second pass stops at the same range the first one did.
        if (at + r.length > total) {
            break;
        }
        // A skipped range does not advance `at`, so the next range takes its place in the buffer.
        if (r.offset > std::uint64_t(INT64_MAX) - r.length) {
            continue; // a damaged runlist's cluster number
        }
        const std::int64_t got =
            d->reader->read(d->aheadBytes.data() + at, std::size_t(r.length), r.offset);
        // Failed or empty reads add no stretch; a short read records only the bytes it got.
        if (got > 0) {
            d->ahead.push_back({s64(r.offset), std::size_t(got), at});
        }
        at += std::size_t(r.length);
    }
}

void serveFromCopies(ntfs_volume* vol, VolumeCopies copies) {
    if (!vol || !vol->dev || vol->dev->d_ops != &readerOperations) {
        return;
    }
    Device* d = device(vol->dev);
    // The offsets must be sorted for fromCopies's binary search, and each offset needs its own
    // piece.
    if (d->forWriting || copies.size == 0 || copies.pieces.size() != copies.offsets.size() ||
        !std::is_sorted(copies.offsets.begin(), copies.offsets.end())) {
        return;
    }
    // Replaces any earlier copies.
    d->copies = std::move(copies);
}

} // namespace tarnwick::ntfs
