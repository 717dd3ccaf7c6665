// SPDX-License-Identifier: GPL-3.0-or-later
// QCOW images (with their backing files) through libqcow, read-only.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "beside_files.h"
#include "container_libraries.h"
#include "libyal_errors.h"
#include "qcow_header.h"
#include "readers.h"

namespace tarnwick::sources {

namespace {

// Formats the libqcow error as a message and frees it through takeError.
std::string qcowError(libqcow_error_t*& e) {
    return takeError(e, qcow().libqcow_error_backtrace_sprint, qcow().libqcow_error_free);
}

// Debian 12's libqcow reads the whole rest of a request from the backing
// file when the request starts in a cluster the overlay does not hold: the
// overlay's own clusters after it come back as the backing file's bytes.
// Requests are therefore cut at the smallest cluster size in the chain, when
// there is a backing file.
class QcowReader final : public Reader {
public:
    // files_ is owned. Its front is the image opened by path, and each later handle is the backing
    // file of the one before it, linked by openQcow.
    QcowReader(std::string path, std::vector<libqcow_file_t*> files, std::uint64_t size,
               std::uint64_t clusterSize)
        : path_(std::move(path)), files_(std::move(files)), size_(size), clusterSize_(clusterSize) {
    }
    // Closes and frees every handle of the chain, starting with the overlay.
    ~QcowReader() override {
        for (auto* file : files_) {
            qcow().libqcow_file_close(file, nullptr);
            qcow().libqcow_file_free(&file, nullptr);
        }
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        // An offset at or past the media size reads 0 bytes, as Reader::read requires.
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        auto* out = static_cast<char*>(buffer);
        for (std::size_t done = 0; done < count;) {
            const std::uint64_t at = offset + done;
            // No piece crosses a cluster boundary. With clusterSize_ 65536, at 65000 and count
            // 10000, the first piece is 536 bytes, which ends at 65536, and the next is the
            // remaining 9464.
            const std::size_t piece = std::size_t(
                std::min<std::uint64_t>(count - done, clusterSize_ - at % clusterSize_));
            libqcow_error_t* error = nullptr;
            const ssize_t n = qcow().libqcow_file_read_buffer_at_offset(files_.front(), out + done,
                                                                        piece, off64_t(at), &error);
            // A short read counts as a failure. The library's error is dropped and the caller only
            // sees EIO.
            if (n != ssize_t(piece)) {
                qcow().libqcow_error_free(&error);
                errno = EIO;
                return -1;
            }
            done += piece;
        }
        return std::int64_t(count);
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override { return baseName(path_) + " (QCOW2)"; }

private:
    std::string path_;
    std::vector<libqcow_file_t*> files_;
    std::uint64_t size_;
    std::uint64_t clusterSize_;
};

} // namespace

// Follows the backing-file chain from `path`. Each file's header is first checked directly, and
// then the file is opened with libqcow and attached as the parent of the file before it.
std::unique_ptr<Reader> openQcow(const std::string& path, std::string& error) {
    if (!loadQcow(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    std::vector<libqcow_file_t*> files;
    // Closes and frees every handle pushed to `files` so far, then prefixes the message with the
    // overlay's path.
    const auto fail = [&](std::string message) {
        for (auto* f : files) {
            qcow().libqcow_file_close(f, nullptr);
            qcow().libqcow_file_free(&f, nullptr);
        }
        error = path + ": " + std::move(message);
        return nullptr;
    };
    std::string current = path;
    // Starts at 2 MiB, the largest size decodeQcowClusterSize accepts, so the minimum taken below
    // ends at the smallest cluster size in the chain.
    std::uint64_t clusterSize = std::uint64_t(1) << 21;
    for (int depth = 0;; ++depth) {
        libqcow_error_t* e = nullptr;
        libqcow_file_t* file = nullptr;
        std::string reason;
        {
            // A backing file must be a regular file beside the overlay.
            std::uint8_t header[qcowHeaderPrefixSize] = {};
            // Every backing file is looked up in the overlay's own folder, not in the folder of
            // the file that names it. openBeside may set `reason` itself.
            const int fd = depth > 0 ? openBeside(folderOf(path), current, reason)
                                     : ::open(current.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const bool read = fd >= 0 && ::pread(fd, header, sizeof header, 0) == sizeof header;
            // When openBeside fails without a reason, or ::open fails, errno gives the message.
            if (fd < 0 && reason.empty()) {
                reason = std::strerror(errno);
            }
            if (fd >= 0) {
                ::close(fd);
                if (!read) {
                    reason = "its header cannot be read";
                }
            }
            // When the header was not read, `reason` is already set; otherwise
            // decodeQcowClusterSize sets it on failure.
            const auto cluster = read ? decodeQcowClusterSize(header, reason) : std::nullopt;
            if (!cluster) {
                return fail(depth == 0 ? "not a readable QCOW2 image (" + reason + ")"
                                       : "its backing file " + baseName(current) +
                                             " cannot be opened (" + reason + ")");
            }
            clusterSize = std::min(clusterSize, std::uint64_t(*cluster));
        }
        if (qcow().libqcow_file_initialize(&file, &e) != 1) {
            return fail(qcowError(e));
        }
        if (qcow().libqcow_file_open(file, current.c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
            qcow().libqcow_file_free(&file, nullptr);
            return fail(depth == 0 ? "not a readable QCOW2 image (" + qcowError(e) + ")"
                                   : "its backing file " + baseName(current) +
                                         " cannot be opened (" + qcowError(e) + ")");
        }
        // The library loops for ever reading past the end of a backing file
        // that is smaller than its overlay (a disk grown after a snapshot).
        size64_t childSize = 0, parentSize = 0;
        // The chain is refused if either size query fails or the parent is smaller than the child.
        // The new handle is pushed first so that fail frees it too.
        if (!files.empty() &&
            (qcow().libqcow_file_get_media_size(files.back(), &childSize, nullptr) != 1 ||
             qcow().libqcow_file_get_media_size(file, &parentSize, nullptr) != 1 ||
             parentSize < childSize)) {
            files.push_back(file);
            return fail("its backing file " + baseName(current) + " is smaller than the disk (" +
                        std::to_string(parentSize) + " bytes of " + std::to_string(childSize) +
                        "): a disk grown after a snapshot is not read");
        }
        if (!files.empty() && qcow().libqcow_file_set_parent_file(files.back(), file, &e) != 1) {
            files.push_back(file);
            return fail("its backing file " + baseName(current) + " does not fit (" + qcowError(e) +
                        ")");
        }
        files.push_back(file);
        std::size_t nameSize = 0;
        // A failed size query or a size of at most 1 (only a terminator) ends the chain at this
        // file.
        if (qcow().libqcow_file_get_utf8_backing_filename_size(file, &nameSize, &e) != 1 ||
            nameSize <= 1) {
            qcow().libqcow_error_free(&e);
            break;
        }
        // This runs after the current file is pushed, so the chain can hold the overlay plus
        // maxParentDisks backing files.
        if (depth >= maxParentDisks) {
            return fail("more than " + std::to_string(maxParentDisks) + " backing files");
        }
        // The buffer is one byte longer than nameSize, so it stays terminated whatever the library
        // writes.
        std::vector<char> buffer(nameSize + 1, '\0');
        if (qcow().libqcow_file_get_utf8_backing_filename(
                file, reinterpret_cast<uint8_t*>(buffer.data()), nameSize, &e) != 1) {
            return fail(qcowError(e));
        }
        // besideChild keeps only the last part of the stored name and places it beside `current`.
        const std::string next = besideChild(current, buffer.data());
        if (next.empty()) {
            return fail("a backing file that is not named");
        }
        current = next;
    }
    size64_t size = 0;
    libqcow_error_t* e = nullptr;
    // The overlay's media size is the size of the whole disk.
    if (qcow().libqcow_file_get_media_size(files.front(), &size, &e) != 1) {
        return fail(qcowError(e));
    }
    // Without a backing file there is nothing to read past: no cut.
    const std::uint64_t cut = files.size() > 1 ? clusterSize : std::uint64_t(1) << 62;
    return std::make_unique<QcowReader>(path, std::move(files), size, cut);
}

} // namespace tarnwick::sources
