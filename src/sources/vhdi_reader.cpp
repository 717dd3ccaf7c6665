// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed VHDs and VHDX images (with their differencing parents) through
// libvhdi, read-only; dynamic and differencing VHDs go to sparse_vhd.cpp.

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

// Builds the message text for a libvhdi error through takeError, which is handed libvhdi's own
// backtrace printer and error freer.
std::string vhdiError(libvhdi_error_t*& e) {
    return takeError(e, vhdi().libvhdi_error_backtrace_sprint, vhdi().libvhdi_error_free);
}

// Each read goes through the child; the library reaches the parents through
// libvhdi_file_set_parent_file links made in openVhdi. The reader owns every handle in files_ and
// closes and frees each one when it is destroyed.
class VhdiReader final : public Reader {
public:
    // files_ holds the child first, then its parents.
    VhdiReader(std::string path, std::vector<libvhdi_file_t*> files, std::uint64_t size, bool vhdx)
        : path_(std::move(path)), files_(std::move(files)), size_(size), vhdx_(vhdx) {}
    ~VhdiReader() override {
        for (auto* file : files_) {
            vhdi().libvhdi_file_close(file, nullptr);
            vhdi().libvhdi_file_free(&file, nullptr);
        }
    }
    // Reads are clamped at the media size: with size 1000, offset 900 and count 512, only 100
    // bytes are asked for. An offset at or past the end returns 0. A library failure frees the
    // error and returns -1 with errno set to EIO.
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libvhdi_error_t* error = nullptr;
        const ssize_t n = vhdi().libvhdi_file_read_buffer_at_offset(files_.front(), buffer, count,
                                                                    off64_t(offset), &error);
        if (n < 0) {
            vhdi().libvhdi_error_free(&error);
            errno = EIO;
            return -1;
        }
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override {
        return baseName(path_) + (vhdx_ ? " (VHDX)" : " (VHD)");
    }

private:
    std::string path_;
    std::vector<libvhdi_file_t*> files_;
    std::uint64_t size_;
    bool vhdx_;
};

} // namespace

namespace {

// Holds the handles opened so far, so that every early return from openVhdi closes and frees them
// all.
struct VhdiChain {
    std::vector<libvhdi_file_t*> files;
    ~VhdiChain() {
        for (auto* f : files) {
            vhdi().libvhdi_file_close(f, nullptr);
            vhdi().libvhdi_file_free(&f, nullptr);
        }
    }
};

// Returns null with `reason` set when either step fails. When opening fails, the handle that was
// just initialized is freed before returning.
libvhdi_file_t* openVhdiFile(const std::string& path, std::string& reason) {
    libvhdi_error_t* e = nullptr;
    libvhdi_file_t* file = nullptr;
    if (vhdi().libvhdi_file_initialize(&file, &e) != 1) {
        reason = vhdiError(e);
        return nullptr;
    }
    if (vhdi().libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1) {
        reason = vhdiError(e);
        vhdi().libvhdi_file_free(&file, nullptr);
        return nullptr;
    }
    return file;
}

} // namespace

// O_NONBLOCK keeps open from hanging on a FIFO, and S_ISREG keeps the footer read to regular
// files. Only the non-fixed path hands fd on to openSparseVhd. A failed open, an unreadable footer
// or a fixed disk closes fd and falls through to libvhdi, so the footer reason in notVhd is
// dropped.
std::unique_ptr<Reader> openVhdi(const std::string& path, std::string& error, int depth) {
    // Dynamic and differencing VHDs are read by their own bitmaps
    // (sparse_vhd.cpp); the library serves fixed VHDs and VHDX.
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        struct stat st {};
        std::string notVhd;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const auto footer = readVhdFooter(fd, std::uint64_t(st.st_size), notVhd);
            if (footer && footer->diskType != VhdDiskType::Fixed) {
                return openSparseVhd(fd, path, *footer, depth, error);
            }
        }
        ::close(fd);
    }
    // The library is loaded only when it is needed; its error gains the image path as a prefix.
    if (!loadVhdi(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    VhdiChain chain;
    std::string reason;
    libvhdi_file_t* child = openVhdiFile(path, reason);
    if (!child) {
        error = path + ": not a readable VHD/VHDX image (" + reason + ")";
        return nullptr;
    }
    chain.files.push_back(child);
    int fileType = 0;
    // The child's file type (VHD or VHDX) is recorded here; each parent must match it, as checked
    // below.
    vhdi().libvhdi_file_get_file_type(child, &fileType, nullptr);
    std::string current = path;
    // `parents` starts at the caller's `depth`, so the limit counts disks across both callers: at
    // most maxParentDisks - depth parents are attached. Each pass looks at the last disk in the
    // chain, and the loop stops at the first disk that is not differential.
    for (int parents = depth;; ++parents) {
        libvhdi_file_t* file = chain.files.back();
        libvhdi_error_t* e = nullptr;
        uint32_t diskType = 0;
        if (vhdi().libvhdi_file_get_disk_type(file, &diskType, &e) != 1) {
            error = path + ": " + vhdiError(e);
            return nullptr;
        }
        if (diskType != LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
            break;
        }
        if (parents >= maxParentDisks) {
            error = path + ": more than " + std::to_string(maxParentDisks) + " parent disks";
            return nullptr;
        }
        // When the name size cannot be read or is zero, `named` stays empty and the empty-path
        // check below reports it. The buffer has one extra zero byte so that data() is always
        // terminated.
        std::size_t nameSize = 0;
        std::string named;
        if (vhdi().libvhdi_file_get_utf8_parent_filename_size(file, &nameSize, &e) == 1 &&
            nameSize > 0) {
            std::vector<char> buffer(nameSize + 1, '\0');
            if (vhdi().libvhdi_file_get_utf8_parent_filename(
                    file, reinterpret_cast<uint8_t*>(buffer.data()), nameSize, &e) == 1) {
                named = buffer.data();
            }
        }
        vhdi().libvhdi_error_free(&e);
        // The parent is resolved beside the disk that names it (`current`), not beside the first
        // child.
        const std::string parentPath = besideChild(current, named);
        if (parentPath.empty()) {
            error = path + ": a differencing disk whose parent is not named";
            return nullptr;
        }
        // Every parent is checked against the first child's folder. `reason` then comes from
        // checkBeside or from openVhdiFile, whichever failed.
        libvhdi_file_t* parent = checkBeside(folderOf(path), parentPath, reason)
                                     ? openVhdiFile(parentPath, reason)
                                     : nullptr;
        if (!parent) {
            error = path + ": its parent disk " + baseName(parentPath) + " cannot be opened (" +
                    reason + ")";
            return nullptr;
        }
        // The parent is pushed before the checks below, so that a mismatch still closes it through
        // `chain`.
        chain.files.push_back(parent);
        // The library would read a VHD parent with its faulty bitmap test.
        int parentType = 0;
        vhdi().libvhdi_file_get_file_type(parent, &parentType, nullptr);
        if (parentType != fileType) {
            error = path + ": " + baseName(parentPath) +
                    " is not its parent disk (a VHDX's parent must be a VHDX)";
            return nullptr;
        }
        // The child names its parent's identifier; where the library reads
        // none (zeros: a VHDX link it cannot parse), the sizes must agree.
        uint8_t expected[16] = {}, actual[16] = {};
        static constexpr uint8_t unknown[16] = {};
        const bool identified =
            vhdi().libvhdi_file_get_parent_identifier(file, expected, 16, nullptr) == 1 &&
            std::memcmp(expected, unknown, 16) != 0;
        size64_t childSize = 0, parentSize = 0;
        vhdi().libvhdi_file_get_media_size(file, &childSize, nullptr);
        vhdi().libvhdi_file_get_media_size(parent, &parentSize, nullptr);
        // When the child names an identifier, the parent's identifier must be readable and equal
        // to it. Otherwise only the size check below decides.
        if (identified && (vhdi().libvhdi_file_get_identifier(parent, actual, 16, nullptr) != 1 ||
                           std::memcmp(expected, actual, 16) != 0)) {
            error = path + ": " + baseName(parentPath) +
                    " is not its parent disk (the identifiers differ)";
            return nullptr;
        }
        if (childSize != parentSize) {
            error = path + ": " + baseName(parentPath) +
                    " is not its parent disk (the disk sizes differ)";
            return nullptr;
        }
        // Linking makes reads through the child fall back to this parent.
        if (vhdi().libvhdi_file_set_parent_file(file, parent, &e) != 1) {
            error = path + ": its parent disk " + baseName(parentPath) + " does not fit (" +
                    vhdiError(e) + ")";
            return nullptr;
        }
        // Moving `current` on lets the next parent's name resolve beside this parent.
        current = parentPath;
    }
    size64_t size = 0;
    libvhdi_error_t* e = nullptr;
    // The size reported is the child's, which equals every parent's after the checks above.
    if (vhdi().libvhdi_file_get_media_size(child, &size, &e) != 1) {
        error = path + ": " + vhdiError(e);
        return nullptr;
    }
    auto reader = std::make_unique<VhdiReader>(path, std::move(chain.files), size,
                                               fileType == LIBVHDI_FILE_TYPE_VHDX);
    // Clearing the moved-from vector guarantees that `chain` closes nothing the reader now owns.
    chain.files.clear();
    return reader;
}

} // namespace tarnwick::sources
