// SPDX-License-Identifier: GPL-3.0-or-later
// Volume Shadow Copy stores through libvshadow, which reads the NTFS volume
// through a libbfio handle whose calls go to our reader below it.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "container_libraries.h"
#include "libyal_errors.h"
#include "readers.h"

namespace tarnwick::sources {

namespace {

// Formats the libvshadow error as a message and frees it through takeError.
std::string vshadowError(libvshadow_error_t*& error) {
    return takeError(error, vshadow().libvshadow_error_backtrace_sprint,
                     vshadow().libvshadow_error_free);
}

// The io handle libbfio keeps: a position over a reader it does not own.
struct Io {
    // Not owned: it belongs to whoever passed it to ShadowVolume::open and must outlive the bfio
    // handle.
    Reader* reader;
    // Advanced by ioRead and set by ioSeek.
    std::uint64_t position = 0;
};

Io* io(intptr_t* handle) {
    return reinterpret_cast<Io*>(handle);
}

// libbfio calls this when it frees the handle, because the handle is flagged as managed.
int ioFree(intptr_t** handle, libbfio_error_t**) {
    delete io(*handle);
    *handle = nullptr;
    return 1;
}
// A clone copies the reader pointer and the position, so clones share the reader but seek on their
// own.
int ioClone(intptr_t** destination, intptr_t* source, libbfio_error_t**) {
    *destination = reinterpret_cast<intptr_t*>(new Io(*io(source)));
    return 1;
}
// Only read access is accepted. There is nothing to open, because the reader is already open.
int ioOpen(intptr_t*, int flags, libbfio_error_t**) {
    return (flags & LIBBFIO_ACCESS_FLAG_WRITE) ? -1 : 1;
}
// Does nothing: the reader stays open for its owner.
int ioClose(intptr_t*, libbfio_error_t**) {
    return 0;
}
// Reads at the current position and advances it by the bytes actually read. A short read near the
// end moves it only that far, and a reader failure becomes -1.
ssize_t ioRead(intptr_t* handle, uint8_t* buffer, size_t size, libbfio_error_t**) {
    Io* h = io(handle);
    const std::int64_t n = h->reader->read(buffer, size, h->position);
    if (n < 0) {
        return -1;
    }
    h->position += std::uint64_t(n);
    return ssize_t(n);
}
ssize_t ioWrite(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) {
    return -1;
}
// For example, SEEK_END with offset -512 on a 1 MiB reader gives position 1048064. A result below
// 0 is refused, and the position is not checked against the size.
off64_t ioSeek(intptr_t* handle, off64_t offset, int whence, libbfio_error_t**) {
    Io* h = io(handle);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = std::int64_t(h->position);
    } else if (whence == SEEK_END) {
        base = std::int64_t(h->reader->size());
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if (base + offset < 0) {
        return -1;
    }
    h->position = std::uint64_t(base + offset);
    return off64_t(h->position);
}
// The reader is open from the start, so both checks always report success.
int ioExists(intptr_t*, libbfio_error_t**) {
    return 1;
}
int ioIsOpen(intptr_t*, libbfio_error_t**) {
    return 1;
}
// The size of the reader, whatever the position.
int ioSize(intptr_t* handle, size64_t* size, libbfio_error_t**) {
    *size = io(handle)->reader->size();
    return 1;
}

// Where the shadow-copy header lies in an NTFS volume.
constexpr std::uint64_t headerOffset = 0x1e00;

// The library's volume and bfio handle over one reader, freed together.
struct ShadowVolume {
    libbfio_handle_t* bfio = nullptr;
    libvshadow_volume_t* volume = nullptr;

    // The volume is closed and freed before the bfio handle it reads through. Freeing the managed
    // bfio handle frees the Io through ioFree.
    ~ShadowVolume() {
        if (volume) {
            vshadow().libvshadow_volume_close(volume, nullptr);
            vshadow().libvshadow_volume_free(&volume, nullptr);
        }
        if (bfio) {
            vshadow().libbfio_handle_free(&bfio, nullptr);
        }
    }

    // 1 opened, 0 no shadow copies on it, -1 error with reason.
    int open(Reader& reader, std::string& reason) {
        // A volume with shadow copies names the service's identifier in a
        // header of its own; without it the library is not even loaded.
        static constexpr unsigned char identifier[16] = {0x6b, 0x87, 0x08, 0x38, 0x76, 0xc1,
                                                         0x48, 0x4e, 0xb7, 0xae, 0x04, 0x04,
                                                         0x6e, 0x6c, 0xc7, 0x52};
        // A failed read or a mismatched identifier both mean "no shadow copies" and return 0.
        unsigned char header[sizeof identifier] = {};
        if (reader.read(header, sizeof header, headerOffset) != std::int64_t(sizeof header) ||
            std::memcmp(header, identifier, sizeof identifier) != 0) {
            return 0;
        }
        // loadVshadow sets `reason` when the library cannot be loaded.
        if (!loadVshadow(reason)) {
            return -1;
        }
        // Once the bfio handle is initialized it owns `state`; if initialization fails, the Io is
        // deleted here.
        auto* state = new Io{&reader};
        if (vshadow().libbfio_handle_initialize(
                &bfio, reinterpret_cast<intptr_t*>(state), ioFree, ioClone, ioOpen, ioClose, ioRead,
                ioWrite, ioSeek, ioExists, ioIsOpen, ioSize,
                LIBBFIO_FLAG_IO_HANDLE_MANAGED | LIBBFIO_FLAG_IO_HANDLE_CLONE_BY_FUNCTION,
                nullptr) != 1) {
            delete state;
            // Any initialization failure is reported as out of memory, since no error object was
            // asked for.
            reason = "out of memory";
            return -1;
        }
        libvshadow_error_t* e = nullptr;
        // Any result other than 1, including a library error, is read as "no shadow copies".
        const int signature = vshadow().libvshadow_check_volume_signature_file_io_handle(bfio, &e);
        if (signature != 1) {
            vshadow().libvshadow_error_free(&e);
            return 0;
        }
        // On failure only the volume is freed here. The bfio handle is left for the destructor.
        if (vshadow().libvshadow_volume_initialize(&volume, &e) != 1 ||
            vshadow().libvshadow_volume_open_file_io_handle(volume, bfio, LIBVSHADOW_OPEN_READ,
                                                            &e) != 1) {
            reason = vshadowError(e);
            if (volume) {
                vshadow().libvshadow_volume_free(&volume, nullptr);
            }
            return -1;
        }
        return 1;
    }
};

// Owns the volume reader beneath it, the library volume reading through that reader, and one store
// handle of that volume.
class ShadowStoreReader final : public Reader {
public:
    ShadowStoreReader(std::unique_ptr<Reader> base, std::unique_ptr<ShadowVolume> shadow,
                      libvshadow_store_t* store, std::uint64_t size, int index)
        : base_(std::move(base)), shadow_(std::move(shadow)), store_(store), size_(size),
          index_(index) {}
    // The store is freed first, then the library volume and its bfio handle. base_ is destroyed
    // last, as a member, so the Io pointer stays valid throughout.
    ~ShadowStoreReader() override {
        vshadow().libvshadow_store_free(&store_, nullptr);
        shadow_.reset(); // before the reader it reads through
    }
    // The count is clipped to the store's size. Any negative result becomes EIO, and a short count
    // is returned as it is.
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libvshadow_error_t* e = nullptr;
        const ssize_t n = vshadow().libvshadow_store_read_buffer_at_offset(store_, buffer, count,
                                                                           off64_t(offset), &e);
        if (n < 0) {
            vshadow().libvshadow_error_free(&e);
            errno = EIO;
            return -1;
        }
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override {
        return base_->description() + ", shadow copy " + std::to_string(index_ + 1);
    }

private:
    std::unique_ptr<Reader> base_;
    std::unique_ptr<ShadowVolume> shadow_;
    libvshadow_store_t* store_;
    std::uint64_t size_;
    int index_;
};

} // namespace

// Opens the library volume only for listing; `shadow` frees it on return. When open returns 0, the
// result is empty and `error` is left untouched.
std::vector<StoreInfo> listShadowStores(Reader& volume, std::string& error) {
    ShadowVolume shadow;
    const int opened = shadow.open(volume, error);
    if (opened <= 0) {
        return {};
    }
    int count = 0;
    libvshadow_error_t* e = nullptr;
    if (vshadow().libvshadow_volume_get_number_of_stores(shadow.volume, &count, &e) != 1) {
        error = vshadowError(e);
        return {};
    }
    std::vector<StoreInfo> stores;
    // Each store handle is freed once its details are copied. A creation time that cannot be read
    // stays 0.
    for (int i = 0; i < count; ++i) {
        libvshadow_store_t* store = nullptr;
        if (vshadow().libvshadow_volume_get_store(shadow.volume, i, &store, &e) != 1) {
            // A store that cannot be opened discards the whole list.
            error = "shadow copy " + std::to_string(i + 1) + ": " + vshadowError(e);
            return {};
        }
        StoreInfo info;
        std::uint64_t time = 0;
        if (vshadow().libvshadow_store_get_creation_time(store, &time, nullptr) == 1) {
            info.creationTime = time;
        }
        info.inVolumeData = vshadow().libvshadow_store_has_in_volume_data(store, nullptr) == 1;
        vshadow().libvshadow_store_free(&store, nullptr);
        stores.push_back(info);
    }
    return stores;
}

// `index` counts from 0; messages and labels show index + 1.
std::unique_ptr<Reader> openShadowStore(std::unique_ptr<Reader> volume, int index,
                                        std::string& error) {
    // Each opened store gets its own ShadowVolume over `volume`, which moves into the result
    // together with it.
    auto shadow = std::make_unique<ShadowVolume>();
    std::string reason;
    const int opened = shadow->open(*volume, reason);
    if (opened <= 0) {
        error = volume->description() + ": " +
                (opened == 0 ? std::string("holds no shadow copies") : reason);
        return nullptr;
    }
    libvshadow_error_t* e = nullptr;
    libvshadow_store_t* store = nullptr;
    size64_t size = 0;
    // If the size query fails after the store was obtained, the store is freed below.
    if (vshadow().libvshadow_volume_get_store(shadow->volume, index, &store, &e) != 1 ||
        vshadow().libvshadow_store_get_volume_size(store, &size, &e) != 1) {
        error = volume->description() + ": shadow copy " + std::to_string(index + 1) + ": " +
                vshadowError(e);
        if (store) {
            vshadow().libvshadow_store_free(&store, nullptr);
        }
        return nullptr;
    }
    // The result owns `volume`, so the Reader pointer inside the bfio handle lives as long as the
    // store reader does.
    return std::make_unique<ShadowStoreReader>(std::move(volume), std::move(shadow), store, size,
                                               index);
}

} // namespace tarnwick::sources
