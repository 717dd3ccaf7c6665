/*
 * Serves libntfs-3g a read-only device whose reads come from an in-memory cache of 32 KiB chunks
 * of the image, kept in least-recently-used order. The library calls through the cachedOperations
 * table. deviceOpen creates the CachedFile and hangs it on the device's d_private, and deviceClose
 * frees it. Small reads are cut into chunk-sized pieces and served from memory. Reads of a chunk
 * or more go straight to the file. Every write entry point fails with EROFS.
 */
#include "cached_device.h"

#include <cstring>
#include <fcntl.h>
#include <list>
#include <sys/ioctl.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "ntfs3g.h"

extern "C" {
#include <ntfs-3g/device.h>
}
#undef min
#undef max

namespace tarnwick::platform::linux_layer {

namespace {

constexpr s64 chunkSize = 32 * 1024;
constexpr std::size_t chunkCount = 256; // 8 MiB per mounted volume

// One open image: the descriptor, the library's current position, and the chunk cache. The list
// holds the chunks and the map finds a chunk's list node by its start offset, so a lookup and a
// move to the front both take constant time.
struct CachedFile {
    int fd = -1;
    s64 position = 0;
    // Least recently used at the back.
    std::list<std::pair<s64, std::vector<char>>> chunks;
    std::unordered_map<s64, decltype(chunks)::iterator> index;

    // The chunk starting at `start`, read on first use. Null on a read error.
    const std::vector<char>* chunk(s64 start) {
        const auto hit = index.find(start);
        if (hit != index.end()) {
            // A hit moves the chunk to the front of the list; splice keeps the iterator held in
            // the map valid.
            chunks.splice(chunks.begin(), chunks, hit->second);
            return &hit->second->second;
        }
        std::vector<char> data;
        if (chunks.size() >= chunkCount) {
            // Reuse the oldest chunk's buffer: no allocation, no clearing.
            index.erase(chunks.back().first);
            data = std::move(chunks.back().second);
            chunks.pop_back();
        }
        data.resize(static_cast<std::size_t>(chunkSize));
        s64 got = 0;
        // Retries reads cut short by a signal. A chunk at the end of the image comes back short:
        // an image of 40,000 bytes gives the chunk at 32768 only 7,232 bytes. A read error caches
        // nothing for `start`.
        while (got < chunkSize) {
            const ssize_t n =
                ::pread(fd, data.data() + got, std::size_t(chunkSize - got), off_t(start + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return nullptr;
            }
            if (n == 0) {
                break;
            }
            got += n;
        }
        data.resize(std::size_t(got));
        chunks.emplace_front(start, std::move(data));
        index[start] = chunks.begin();
        return &chunks.front().second;
    }
};

CachedFile* file(ntfs_device* dev) {
    return static_cast<CachedFile*>(dev->d_private);
}

int deviceOpen(ntfs_device* dev, int flags) {
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EROFS;
        return -1;
    }
    const int fd = ::open(dev->d_name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        NDevSetBlock(dev);
    }
    auto* f = new CachedFile();
    f->fd = fd;
    dev->d_private = f;
    NDevSetOpen(dev);
    NDevSetReadOnly(dev);
    return 0;
}

int deviceClose(ntfs_device* dev) {
    CachedFile* f = file(dev);
    if (f) {
        ::close(f->fd);
        delete f;
        dev->d_private = nullptr;
    }
    NDevClearOpen(dev);
    return 0;
}

s64 devicePread(ntfs_device* dev, void* buffer, s64 count, s64 offset) {
    CachedFile* f = file(dev);
    auto* out = static_cast<char*>(buffer);
    // A read of a whole chunk or more bypasses the cache and does not fill it.
    if (count >= chunkSize) {
        const ssize_t n = ::pread(f->fd, out, std::size_t(count), off_t(offset));
        return n;
    }
    s64 done = 0;
    while (done < count) {
        const s64 at = offset + done;
        // Offset 32700, count 200: chunk 0 gives 68 bytes from inside 32700, then chunk 32768
        // gives the other 132 from inside 0.
        const s64 start = at - at % chunkSize;
        const std::vector<char>* data = f->chunk(start);
        if (!data) {
            // An error after some bytes were copied is reported as a short read, not as a failure.
            return done > 0 ? done : -1;
        }
        const s64 inside = at - start;
        if (inside >= s64(data->size())) {
            break; // end of the image
        }
        const s64 n = std::min<s64>(count - done, s64(data->size()) - inside);
        std::memcpy(out + done, data->data() + inside, std::size_t(n));
        done += n;
    }
    return done;
}

s64 deviceSeek(ntfs_device* dev, s64 offset, int whence) {
    CachedFile* f = file(dev);
    // The position lives in CachedFile, and every read goes through pread, so the descriptor's own
    // offset, which this lseek moves to the end, never matters.
    const off_t end = ::lseek(f->fd, 0, SEEK_END);
    switch (whence) {
    case SEEK_SET:
        f->position = offset;
        break;
    case SEEK_CUR:
        f->position += offset;
        break;
    case SEEK_END:
        f->position = end + offset;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    return f->position;
}

s64 deviceRead(ntfs_device* dev, void* buffer, s64 count) {
    const s64 n = devicePread(dev, buffer, count, file(dev)->position);
    if (n > 0) {
        file(dev)->position += n;
    }
    return n;
}

s64 deviceWrite(ntfs_device*, const void*, s64) {
    errno = EROFS;
    return -1;
}

s64 devicePwrite(ntfs_device*, const void*, s64, s64) {
    errno = EROFS;
    return -1;
}

// Nothing is ever written, so there is nothing to flush.
int deviceSync(ntfs_device*) {
    return 0;
}

int deviceStat(ntfs_device* dev, struct stat* buf) {
    return ::fstat(file(dev)->fd, buf);
}

int deviceIoctl(ntfs_device* dev, unsigned long request, void* argp) {
    return ::ioctl(file(dev)->fd, request, argp);
}

// The initializer is positional, so the functions must stay in the order of the library's struct
// fields.
ntfs_device_operations cachedOperations = {
    deviceOpen,  deviceClose,  deviceSeek, deviceRead, deviceWrite,
    devicePread, devicePwrite, deviceSync, deviceStat, deviceIoctl,
};

} // namespace

ntfs_volume* mountReadOnlyCached(const std::string& path) {
    ntfs_device* dev = ntfs_device_alloc(path.c_str(), 0, &cachedOperations, nullptr);
    if (!dev) {
        return nullptr;
    }
    ntfs_volume* vol = ntfs_device_mount(dev, NTFS_MNT_RDONLY);
    if (!vol) {
        // errno is saved around the free, so the caller still sees the cause of the failed mount.
        const int err = errno;
        ntfs_device_free(dev);
        errno = err;
    }
    return vol;
}

} // namespace tarnwick::platform::linux_layer
