// SPDX-License-Identifier: GPL-3.0-or-later
// VMDK images (with their extents and snapshot parents) through libvmdk,
// read-only.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "beside_files.h"
#include "container_libraries.h"
#include "libyal_errors.h"
#include "readers.h"

namespace tarnwick::sources {

namespace {

// Builds the message text for a libvmdk error through takeError, which is handed libvmdk's
// backtrace printer and error freer.
std::string vmdkError(libvmdk_error_t*& e) {
    return takeError(e, vmdk().libvmdk_error_backtrace_sprint, vmdk().libvmdk_error_free);
}

// One file of a VMDK chain: its handle and, for a renamed monolithic one,
// the pool of its own extent that we gave the library.
struct VmdkDisk {
    libvmdk_handle_t* handle = nullptr;
    // Null unless openVmdkDisk built a pool for a monolithic sparse file.
    libbfio_pool_t* pool = nullptr;
};

// The child first: it reads through its parents.
void closeVmdkChain(std::vector<VmdkDisk>& chain) {
    // A null handle or pool is skipped, so an entry whose opening stopped part way can still be
    // closed. Each handle is closed and freed before the pool it may have been given.
    for (auto& disk : chain) {
        if (disk.handle) {
            vmdk().libvmdk_handle_close(disk.handle, nullptr);
            vmdk().libvmdk_handle_free(&disk.handle, nullptr);
        }
        if (disk.pool) {
            vmdk().libbfio_pool_free(&disk.pool, nullptr);
        }
    }
    // Emptying the vector means a second call frees nothing.
    chain.clear();
}

// Reads go through the child's handle; libvmdk reaches the parents through the links made by
// libvmdk_handle_set_parent_handle.
class VmdkReader final : public Reader {
public:
    VmdkReader(std::string path, std::vector<VmdkDisk> chain, std::uint64_t size)
        : path_(std::move(path)), chain_(std::move(chain)), size_(size) {}
    ~VmdkReader() override { closeVmdkChain(chain_); }
    // Reads are clamped at the media size, as in the VHD reader. An offset past the end gives 0,
    // and a library failure gives -1 with errno set to EIO.
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libvmdk_error_t* error = nullptr;
        const ssize_t n = vmdk().libvmdk_handle_read_buffer_at_offset(
            chain_.front().handle, buffer, count, off64_t(offset), &error);
        if (n < 0) {
            vmdk().libvmdk_error_free(&error);
            errno = EIO;
            return -1;
        }
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override { return baseName(path_) + " (VMDK)"; }

private:
    std::string path_;
    std::vector<VmdkDisk> chain_;
    std::uint64_t size_;
};

} // namespace

namespace {

// O_NONBLOCK keeps open from blocking on a FIFO. A failed open or a file shorter than 4 bytes
// gives false.
bool startsWithSparseExtent(const std::string& path) {
    char magic[4] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool read = fd >= 0 && ::pread(fd, magic, sizeof magic, 0) == sizeof magic;
    if (fd >= 0) {
        ::close(fd);
    }
    return read && std::memcmp(magic, "KDMV", 4) == 0;
}

// A libbfio pool holding the one file `path`; null when it cannot be made.
libbfio_pool_t* poolOfOne(const std::string& path) {
    // The pool starts empty and allows any number of open handles. On failure, the file handle (if
    // one was made) and the pool are freed, and null is returned.
    libbfio_pool_t* pool = nullptr;
    libbfio_handle_t* file = nullptr;
    int entry = 0;
    if (vmdk().libbfio_pool_initialize(&pool, 0, LIBBFIO_POOL_UNLIMITED_NUMBER_OF_OPEN_HANDLES,
                                       nullptr) != 1) {
        return nullptr;
    }
    if (vmdk().libbfio_file_initialize(&file, nullptr) != 1 ||
        vmdk().libbfio_file_set_name(file, path.c_str(), path.size(), nullptr) != 1 ||
        vmdk().libbfio_pool_append_handle(pool, &entry, file, LIBBFIO_OPEN_READ, nullptr) != 1) {
        if (file) {
            vmdk().libbfio_handle_free(&file, nullptr);
        }
        vmdk().libbfio_pool_free(&pool, nullptr);
        return nullptr;
    }
    return pool;
}

} // namespace

namespace {

// One VMDK of a chain opened with its extents; false with `error` (without
// the path) when it cannot be.
bool openVmdkDisk(const std::string& path, VmdkDisk& disk, std::string& error) {
    libvmdk_error_t* e = nullptr;
    // A reference into `disk`, so that a handle left open by a later failure is freed by the
    // caller's closeVmdkChain.
    libvmdk_handle_t*& handle = disk.handle;
    if (vmdk().libvmdk_handle_initialize(&handle, &e) != 1) {
        error = vmdkError(e);
        return false;
    }
    if (vmdk().libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1) {
        error = "not a readable VMDK image (" + vmdkError(e) + ")";
        vmdk().libvmdk_handle_free(&handle, nullptr);
        return false;
    }
    // The extents are found beside the descriptor, by the last part of the
    // names it gives; each must be a regular file there before the library
    // opens it (a FIFO would stop it for ever).
    const std::string folder = folderOf(path);
    vmdk().libvmdk_handle_set_extent_data_files_path(handle, folder.c_str(), folder.size(),
                                                     nullptr);
    int extents = 0;
    // When the count cannot be read, `extents` stays 0 and the check loop below does nothing.
    vmdk().libvmdk_handle_get_number_of_extents(handle, &extents, nullptr);
    // A monolithic sparse VMDK carries its descriptor inside, naming itself
    // as its one extent by the name it was made under: renamed, it is still
    // its own extent.
    const bool monolithic = extents == 1 && startsWithSparseExtent(path);
    // The loop is skipped for a monolithic file. Extents whose descriptor or name cannot be read,
    // and zero extents, which have no file, are passed over; only the ones that are named are
    // checked here. A name size of 1 or less holds nothing but the terminator.
    for (int i = 0; i < extents && !monolithic; ++i) {
        libvmdk_extent_descriptor_t* extent = nullptr;
        if (vmdk().libvmdk_handle_get_extent_descriptor(handle, i, &extent, nullptr) != 1) {
            continue;
        }
        int type = 0;
        std::size_t nameSize = 0;
        std::string name;
        vmdk().libvmdk_extent_descriptor_get_type(extent, &type, nullptr);
        if (type != LIBVMDK_EXTENT_TYPE_ZERO &&
            vmdk().libvmdk_extent_descriptor_get_utf8_filename_size(extent, &nameSize, nullptr) ==
                1 &&
            nameSize > 1) {
            std::vector<char> buffer(nameSize + 1, '\0');
            if (vmdk().libvmdk_extent_descriptor_get_utf8_filename(
                    extent, reinterpret_cast<uint8_t*>(buffer.data()), nameSize, nullptr) == 1) {
                name = buffer.data();
            }
        }
        vmdk().libvmdk_extent_descriptor_free(&extent, nullptr);
        if (name.empty()) {
            continue;
        }
        // An empty result means the name could not be placed beside the descriptor. That case has
        // no `reason`, so the message falls back to "no usable name".
        const std::string extentPath = besideChild(path, name);
        std::string reason;
        if (extentPath.empty() || !checkBeside(folder, extentPath, reason)) {
            error = "its extent file " + (extentPath.empty() ? name : baseName(extentPath)) +
                    " cannot be opened (" + (reason.empty() ? "no usable name" : reason) + ")";
            return false;
        }
    }
    // A monolithic file is opened through a pool over its own path, so its inner extent name is
    // never looked up. When poolOfOne fails, the pool is null and the library opens the extents by
    // name instead.
    disk.pool = monolithic ? poolOfOne(path) : nullptr;
    const int opened =
        disk.pool ? vmdk().libvmdk_handle_open_extent_data_files_file_io_pool(handle, disk.pool, &e)
                  : vmdk().libvmdk_handle_open_extent_data_files(handle, &e);
    // On failure the handle stays in `disk`, left for the caller's closeVmdkChain.
    if (opened != 1) {
        error = "the VMDK's extent files cannot be read (" + vmdkError(e) + ")";
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Reader> openVmdk(const std::string& path, std::string& error) {
    if (!loadVmdk(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    // A snapshot delta names its parent, which is looked for beside it.
    std::vector<VmdkDisk> chain;
    // Every exit that fails closes the whole chain opened so far and adds the path as a prefix.
    // The bare nullptr it returns converts to the empty unique_ptr.
    const auto fail = [&](const std::string& message) {
        closeVmdkChain(chain);
        error = path + ": " + message;
        return nullptr;
    };
    std::string current = path;
    // Depth 0 is the given file; each later pass opens the parent named by the previous disk. The
    // entry is added before opening, so that fail() also frees a disk that opened only part way.
    for (int depth = 0;; ++depth) {
        std::string reason;
        chain.emplace_back();
        // Only parents are checked, and always against the first file's folder.
        if (depth > 0 && !checkBeside(folderOf(path), current, reason)) {
            return fail("its parent disk " + baseName(current) + " cannot be opened (" + reason +
                        ")");
        }
        if (!openVmdkDisk(current, chain.back(), reason)) {
            return fail(depth == 0 ? reason
                                   : "its parent disk " + baseName(current) +
                                         " cannot be opened (" + reason + ")");
        }
        libvmdk_error_t* e = nullptr;
        if (depth > 0) {
            // chain[chain.size() - 2] is the child that named this parent. The parent content
            // identifier recorded in that child must equal the parent's own content identifier.
            std::uint32_t expected = 0, actual = 0;
            vmdk().libvmdk_handle_get_parent_content_identifier(chain[chain.size() - 2].handle,
                                                                &expected, nullptr);
            vmdk().libvmdk_handle_get_content_identifier(chain.back().handle, &actual, nullptr);
            if (expected != actual) {
                return fail(baseName(current) +
                            " is not its parent disk (the content identifiers differ)");
            }
            if (vmdk().libvmdk_handle_set_parent_handle(chain[chain.size() - 2].handle,
                                                        chain.back().handle, &e) != 1) {
                return fail("its parent disk " + baseName(current) + " does not fit (" +
                            vmdkError(e) + ")");
            }
        }
        // A failed call, or a size holding only the terminator, means this disk has no parent and
        // the chain ends here.
        std::size_t nameSize = 0;
        if (vmdk().libvmdk_handle_get_utf8_parent_filename_size(chain.back().handle, &nameSize,
                                                                &e) != 1 ||
            nameSize <= 1) {
            vmdk().libvmdk_error_free(&e);
            break;
        }
        // At depth d, d parents are already open, so the chain allows the given file plus
        // maxParentDisks parents.
        if (depth >= maxParentDisks) {
            return fail("more than " + std::to_string(maxParentDisks) + " parent disks");
        }
        std::vector<char> name(nameSize + 1, '\0');
        if (vmdk().libvmdk_handle_get_utf8_parent_filename(
                chain.back().handle, reinterpret_cast<uint8_t*>(name.data()), nameSize, &e) != 1) {
            return fail(vmdkError(e));
        }
        // Each parent is resolved beside the disk that names it; an empty result means no usable
        // name.
        current = besideChild(current, name.data());
        if (current.empty()) {
            return fail("a snapshot delta whose parent is not named");
        }
    }
    size64_t size = 0;
    libvmdk_error_t* e = nullptr;
    // The media size is taken from the child, through which every read goes.
    if (vmdk().libvmdk_handle_get_media_size(chain.front().handle, &size, &e) != 1) {
        return fail("the VMDK's extent files cannot be read (" + vmdkError(e) + ")");
    }
    auto reader = std::make_unique<VmdkReader>(path, std::move(chain), size);
    return reader;
}

} // namespace tarnwick::sources
