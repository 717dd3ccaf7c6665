/*
 * Provides Reader implementations over Linux file descriptors for disk images and block devices.
 * These cover a single raw file or device, a split raw set of numbered segment files read as one
 * image, a window onto a sub-range of another reader, and a non-owning wrapper. The open functions
 * stat and open the path, check its type and measure its size: BLKGETSIZE64 for block devices,
 * st_size for regular files. Each reader then owns its descriptor and closes it when destroyed.
 * splitSegments finds the numbered files that openSplitRaw opens in order, placing each segment at
 * the sum of the sizes before it.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "readers.h"

namespace tarnwick::platform::linux_layer::sources {

// Readers that do not override write refuse it with EROFS, so they are read-only.
std::int64_t Reader::write(const void*, std::size_t, std::uint64_t) {
    errno = EROFS;
    return -1;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Repeats pread until count bytes arrive, end of file is reached or an error occurs, retrying on
// EINTR. An error after some progress returns the partial count so the caller keeps those bytes. A
// result shorter than count therefore means end of data or a later error.
std::int64_t preadAll(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return done > 0 ? std::int64_t(done) : -1;
        }
        if (n == 0) {
            break;
        }
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

// Owns fd_ and closes it in the destructor. size_ is fixed at open and bounds writes, not reads.
class RawReader final : public Reader {
public:
    RawReader(std::string path, int fd, std::uint64_t size, bool writable)
        : path_(std::move(path)), fd_(fd), size_(size), writable_(writable) {}
    ~RawReader() override { ::close(fd_); }

    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        return preadAll(fd_, buffer, count, offset);
    }
    std::int64_t write(const void* buffer, std::size_t count, std::uint64_t offset) override {
        if (!writable_) {
            errno = EROFS;
            return -1;
        }
        // Written as count > size_ - offset so that offset + count cannot overflow. With size 100,
        // offset 90 and count 20, 20 > 10 gives ENOSPC.
        if (offset > size_ || count > size_ - offset) {
            errno = ENOSPC; // never grow an image
            return -1;
        }
        const auto* in = static_cast<const char*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pwrite(fd_, in + done, count - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A zero-byte pwrite counts as failure so the loop cannot spin. Unlike read, any bytes
            // already written are not reported.
            if (n <= 0) {
                return -1;
            }
            done += std::size_t(n);
        }
        return std::int64_t(done);
    }
    // A read-only reader has nothing to flush and reports success.
    int sync() override { return writable_ ? ::fsync(fd_) : 0; }
    std::uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }
    std::string description() const override { return baseName(path_); }
    // Used only by rawDescriptor to reach the descriptor through a Reader reference.
    int descriptor() const { return fd_; }

private:
    std::string path_;
    int fd_;
    std::uint64_t size_;
    bool writable_;
};

// segments_ must be in start order and contiguous, which is how openSplitRaw builds them.
class SplitRawReader final : public Reader {
public:
    struct Segment {
        int fd;
        std::uint64_t start, size;
    };
    SplitRawReader(std::string first, std::vector<Segment> segments)
        : first_(std::move(first)), segments_(std::move(segments)) {}
    ~SplitRawReader() override {
        for (const auto& s : segments_) {
            ::close(s.fd);
        }
    }

    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        // The position only moves forward, so each segment is read at most once. With segments
        // [0,100) and [100,200), a read of 30 bytes at 90 takes 10 bytes from the first segment at
        // 90, then 20 bytes from the second at 0.
        for (const auto& s : segments_) {
            if (done == count) {
                break;
            }
            const std::uint64_t at = offset + done;
            if (at < s.start || at >= s.start + s.size) {
                continue;
            }
            const std::size_t n =
                std::size_t(std::min<std::uint64_t>(count - done, s.start + s.size - at));
            const std::int64_t got = preadAll(s.fd, out + done, n, at - s.start);
            if (got < 0) {
                return done > 0 ? std::int64_t(done) : -1;
            }
            done += std::size_t(got);
            // Reading fewer bytes than the recorded size allows means the file no longer matches
            // the size taken at open.
            if (std::size_t(got) < n) {
                errno = EIO; // a segment shrank after it was opened
                return done > 0 ? std::int64_t(done) : -1;
            }
        }
        return std::int64_t(done);
    }
    std::uint64_t size() const override {
        // The image ends where the last segment ends.
        return segments_.empty() ? 0 : segments_.back().start + segments_.back().size;
    }
    std::string description() const override { return baseName(first_) + " (split raw)"; }

private:
    std::string first_;
    std::vector<Segment> segments_;
};

} // namespace

// Returns -1 for anything other than a RawReader, including a window or borrowed wrapper around
// one.
int rawDescriptor(const Reader& reader) {
    const auto* raw = dynamic_cast<const RawReader*>(&reader);
    return raw ? raw->descriptor() : -1;
}

// Takes ownership of fd and closes it on failure. For non-block files, the comma expression stores
// st_size first and then fails unless the file is regular. EINVAL covers the case where errno is
// zero.
std::unique_ptr<Reader> openRawForWriting(const std::string& path, int fd, std::string& error) {
    struct stat st {};
    std::uint64_t size = 0;
    if (::fstat(fd, &st) != 0 ||
        (S_ISBLK(st.st_mode) ? ::ioctl(fd, BLKGETSIZE64, &size) != 0
                             : (size = std::uint64_t(st.st_size), !S_ISREG(st.st_mode)))) {
        error = path + ": " + std::strerror(errno ? errno : EINVAL);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<RawReader>(path, fd, size, true);
}

std::unique_ptr<Reader> openRaw(const std::string& path, bool forWriting, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    const bool block = S_ISBLK(st.st_mode);
    if (!S_ISREG(st.st_mode) && !block) {
        error = path + ": neither an image file nor a block device";
        return nullptr;
    }
    // O_NOFOLLOW makes open fail if the final path component is a symbolic link.
    int flags = (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW;
    if (forWriting && block) {
        flags |= O_EXCL; // fails with EBUSY while a file system has it mounted
    }
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::uint64_t size = 0;
    if (block) {
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            error = path + ": the device's size cannot be read (" + std::strerror(errno) + ")";
            ::close(fd);
            return nullptr;
        }
    } else {
        struct stat opened {};
        ::fstat(fd, &opened);
        // A device or inode that differs from the earlier stat means the path was replaced between
        // stat and open.
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            error = path + ": the file changed while it was opened";
            ::close(fd);
            return nullptr;
        }
        size = std::uint64_t(opened.st_size);
    }
    return std::make_unique<RawReader>(path, fd, size, forWriting);
}

std::vector<std::string> splitSegments(const std::string& path) {
    // A split set has no signature of its own; its first file is named .001
    // (or .000) and the next one exists beside it.
    const auto dot = path.find_last_of('.');
    // Only names with exactly three characters after the last dot can start a split set.
    if (dot == std::string::npos || path.size() - dot != 4) {
        return {};
    }
    const std::string suffix = path.substr(dot + 1);
    if (suffix != "001" && suffix != "000") {
        return {};
    }
    const std::string stem = path.substr(0, dot + 1);
    std::vector<std::string> segments;
    // Probes consecutive numbers from the first one and stops at the first missing or non-regular
    // file. If a.001, a.002 and a.003 exist but a.004 does not, three paths result.
    for (int n = suffix == "000" ? 0 : 1; n <= 999; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        const std::string candidate = stem + number;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            break;
        }
        segments.push_back(candidate);
    }
    // A lone numbered file is treated as an ordinary image, not a split set.
    if (segments.size() < 2) {
        return {};
    }
    return segments;
}

// Each segment's start is the running total of earlier sizes, for example sizes 100 and 50 give
// starts 0 and 100. Sizes are read once here. A failure closes every descriptor opened so far.
std::unique_ptr<Reader> openSplitRaw(const std::vector<std::string>& segments, std::string& error) {
    std::vector<SplitRawReader::Segment> opened;
    std::uint64_t start = 0;
    for (const auto& path : segments) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            error = segments.front() + ": segment " + baseName(path) + ": " + std::strerror(errno);
            if (fd >= 0) {
                ::close(fd);
            }
            for (const auto& s : opened) {
                ::close(s.fd);
            }
            return nullptr;
        }
        opened.push_back({fd, start, std::uint64_t(st.st_size)});
        start += std::uint64_t(st.st_size);
    }
    return std::make_unique<SplitRawReader>(segments.front(), std::move(opened));
}

namespace {

// Presents bytes offset_ .. offset_ + length_ of the owned disk as a reader starting at zero;
// writes pass through to it.
class WindowReader final : public Reader {
public:
    WindowReader(std::unique_ptr<Reader> disk, std::uint64_t offset, std::uint64_t length,
                 std::string description)
        : disk_(std::move(disk)), offset_(offset), description_(std::move(description)) {
        // Clamps to the disk, with a length of 0 meaning up to the end. On a 1000-byte disk,
        // offset 900 and length 200 give a length of 100. An offset past the end yields an empty
        // window.
        const std::uint64_t end = disk_->size();
        offset_ = std::min(offset_, end);
        length_ = length == 0 ? end - offset_ : std::min(length, end - offset_);
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        // Reads at or past the window's end return 0, and longer reads are cut at the end.
        if (offset >= length_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, length_ - offset));
        return disk_->read(buffer, count, offset_ + offset);
    }
    std::int64_t write(const void* buffer, std::size_t count, std::uint64_t offset) override {
        // Uses the same overflow-safe bound as RawReader::write, measured against the window.
        if (offset > length_ || count > length_ - offset) {
            errno = ENOSPC; // never past the partition's end
            return -1;
        }
        return disk_->write(buffer, count, offset_ + offset);
    }
    int sync() override { return disk_->sync(); }
    std::uint64_t size() const override { return length_; }
    bool writable() const override { return disk_->writable(); }
    std::string description() const override { return description_; }

private:
    std::unique_ptr<Reader> disk_;
    std::uint64_t offset_, length_ = 0;
    std::string description_;
};

// Holds only a reference, so the wrapped reader must outlive this one. It keeps the base write, so
// it cannot write through.
class BorrowedReader final : public Reader {
public:
    explicit BorrowedReader(Reader& reader) : reader_(reader) {}
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        return reader_.read(buffer, count, offset);
    }
    std::uint64_t size() const override { return reader_.size(); }
    std::string description() const override { return reader_.description(); }

private:
    Reader& reader_;
};

} // namespace

std::unique_ptr<Reader> borrowReader(Reader& reader) {
    return std::make_unique<BorrowedReader>(reader);
}

std::unique_ptr<Reader> openWindow(std::unique_ptr<Reader> disk, std::uint64_t offset,
                                   std::uint64_t length, std::string description) {
    return std::make_unique<WindowReader>(std::move(disk), offset, length, std::move(description));
}

} // namespace tarnwick::platform::linux_layer::sources
