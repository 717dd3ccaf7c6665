// SPDX-License-Identifier: GPL-3.0-or-later
// E01 (and L01, Ex01, SMART) images through libewf, read-only.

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

// Turns a libewf error into its innermost cause and frees it through takeError; an error pointer
// left null gives "unknown error".
std::string ewfError(libewf_error_t*& e) {
    return takeError(e, ewf().libewf_error_backtrace_sprint, ewf().libewf_error_free);
}

// Owns an opened libewf handle and serves reads of the image's media data; writes go to the base
// Reader and fail with EROFS.
class EwfReader final : public Reader {
public:
    EwfReader(std::string path, libewf_handle_t* handle, std::uint64_t size)
        : path_(std::move(path)), handle_(handle), size_(size) {}
    // The handle is closed before it is freed; openEwf hands over only handles that it opened, so
    // both calls apply.
    ~EwfReader() override {
        ewf().libewf_handle_close(handle_, nullptr);
        ewf().libewf_handle_free(&handle_, nullptr);
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        // Reads at or past the media size return 0, as at end of file.
        if (offset >= size_) {
            return 0;
        }
        // Clamps the request to the media end: with size 1000, offset 900 and count 4096, 100
        // bytes are read.
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libewf_error_t* error = nullptr;
        const ssize_t n =
            ewf().libewf_handle_read_random(handle_, buffer, count, off64_t(offset), &error);
        // The library's error text is dropped here; callers see only -1 with errno set to EIO.
        if (n < 0) {
            ewf().libewf_error_free(&error);
            errno = EIO;
            return -1;
        }
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override { return baseName(path_) + " (E01)"; }

private:
    std::string path_;
    libewf_handle_t* handle_;
    std::uint64_t size_;
};

} // namespace

std::unique_ptr<Reader> openEwf(const std::string& path, std::string& error) {
    if (!loadEwf(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    // The set is found by its segment naming (.E01, .E02, ...); a file under
    // any other name (an E01 renamed to .img) is opened as a set of one.
    libewf_error_t* e = nullptr;
    // Owns the segment path strings; segmentNames below points into them, so they must stay alive
    // and unchanged until libewf_handle_open has run.
    std::vector<std::string> segments;
    char** names = nullptr;
    int count = 0;
    if (ewf().libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) ==
        1) {
        for (int i = 0; i < count; ++i) {
            segments.emplace_back(names[i]);
        }
        // The glob's names were copied into segments above, so they can be released here.
        ewf().libewf_glob_free(names, count, nullptr);
    } else {
        ewf().libewf_error_free(&e);
    }
    // When the glob fails or finds nothing, the given path is tried alone.
    if (segments.empty()) {
        segments.push_back(path);
    }
    std::vector<char*> segmentNames;
    for (auto& segment : segments) {
        std::string reason;
        // Each segment other than the given path must pass checkBeside against the given path's
        // folder; a single failure stops the whole open and names that segment.
        if (segment != path && !checkBeside(folderOf(path), segment, reason)) {
            error = path + ": its segment file " + baseName(segment) + " cannot be opened (" +
                    reason + ")";
            return nullptr;
        }
        // segment.data() gives the mutable char* that the open call's name array takes.
        segmentNames.push_back(segment.data());
    }
    libewf_handle_t* handle = nullptr;
    if (ewf().libewf_handle_initialize(&handle, &e) != 1) {
        error = path + ": " + ewfError(e);
        return nullptr;
    }
    const int opened = ewf().libewf_handle_open(handle, segmentNames.data(),
                                                int(segmentNames.size()), LIBEWF_OPEN_READ, &e);
    if (opened != 1) {
        error = path + ": not a readable E01 image (" + ewfError(e) + ")";
        // The handle was never opened, so it is freed without a close.
        ewf().libewf_handle_free(&handle, nullptr);
        return nullptr;
    }
    size64_t size = 0;
    std::string reason;
    if (ewf().libewf_handle_get_media_size(handle, &size, &e) != 1) {
        reason = ewfError(e);
    } else if (ewf().libewf_handle_segment_files_corrupted(handle, &e) == 1) {
        reason = "its segment files are truncated or damaged";
    }
    // Releases an error the corruption check may have left; the media size branch already freed
    // its own through ewfError.
    ewf().libewf_error_free(&e);
    if (!reason.empty()) {
        error = path + ": not a readable E01 image (" + reason + ")";
        ewf().libewf_handle_close(handle, nullptr);
        ewf().libewf_handle_free(&handle, nullptr);
        return nullptr;
    }
    // The reader takes over the handle and closes and frees it when it is destroyed.
    return std::make_unique<EwfReader>(path, handle, size);
}

} // namespace tarnwick::sources
