// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "beside_files.h"
#include "readers.h"

namespace tarnwick::sources {

// The default for readers that cannot write: every write fails with EROFS and nothing is touched.
std::int64_t Reader::write(const void*, std::size_t, std::uint64_t) {
    errno = EROFS;
    return -1;
}

// Keeps calling pread until count bytes are in, retrying on EINTR. It returns fewer than count
// when end of file comes first or when an error follows some bytes already read. It returns -1
// only when an error comes before any byte.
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
        // pread returns 0 at end of file; leaving the loop here keeps a short file from spinning
        // forever.
        if (n == 0) {
            break;
        }
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

// Everything after the last '/', or the whole path when there is none; "a/b/" gives an empty
// string.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Reads one image file or block device through a single descriptor that it owns and closes. Writes
// are allowed only when it was opened for writing, and never past the size fixed at open.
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
        // Ordered so that nothing overflows: offset is bounded first, then count is compared with
        // the room left. With size 1000, offset 900 and count 200, the write fails because 200 >
        // 100.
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
            // A write of zero bytes counts as failure so the loop cannot spin; a failure after a
            // partial write still returns -1, not the count already written.
            if (n <= 0) {
                return -1;
            }
            done += std::size_t(n);
        }
        return std::int64_t(done);
    }
    // Only a writable reader flushes; a read-only one reports success without a call.
    int sync() override { return writable_ ? ::fsync(fd_) : 0; }
    std::uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }
    std::string description() const override { return baseName(path_); }
    // Reached from outside only through rawDescriptor.
    int descriptor() const { return fd_; }

private:
    std::string path_;
    int fd_;
    std::uint64_t size_;
    bool writable_;
};

// Joins the open files of a split raw set into one address space. Each segment keeps its
// descriptor, its start in the joined image and its length, in ascending order with no gaps.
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

    // Walks the segments in order: the one holding offset+done gives bytes up to its end, and at
    // then lands on the next segment's start. With segments [0,100) and [100,200), a 50-byte read
    // at 80 takes 20 bytes from the first at local offset 80 and 30 from the second at local
    // offset 0.
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        for (const auto& s : segments_) {
            if (done == count) {
                break;
            }
            const std::uint64_t at = offset + done;
            // Segments before the position are skipped; an offset past the last segment matches
            // none, and the read returns 0.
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
            // A short read from a segment that should still hold n bytes ends the read with EIO,
            // keeping any bytes already copied in the count.
            if (std::size_t(got) < n) {
                errno = EIO; // a segment shrank after it was opened
                return done > 0 ? std::int64_t(done) : -1;
            }
        }
        return std::int64_t(done);
    }
    std::uint64_t size() const override {
        // The end of the last segment, which equals the sum of all lengths because starts were
        // accumulated in order.
        return segments_.empty() ? 0 : segments_.back().start + segments_.back().size;
    }
    std::string description() const override { return baseName(first_) + " (split raw)"; }

private:
    std::string first_;
    std::vector<Segment> segments_;
};

} // namespace

// Gives the descriptor only when the reader is itself a RawReader; a split, EWF, window or
// borrowed reader gives -1, even when it wraps a raw one.
int rawDescriptor(const Reader& reader) {
    const auto* raw = dynamic_cast<const RawReader*>(&reader);
    return raw ? raw->descriptor() : -1;
}

// Takes ownership of fd: it is closed on failure, and otherwise by the returned reader.
std::unique_ptr<Reader> openRawForWriting(const std::string& path, int fd, std::string& error) {
    struct stat st {};
    std::uint64_t size = 0;
    // Block devices take their size from BLKGETSIZE64. Other files take st_size through the comma
    // expression and fail unless they are regular files.
    if (::fstat(fd, &st) != 0 ||
        (S_ISBLK(st.st_mode) ? ::ioctl(fd, BLKGETSIZE64, &size) != 0
                             : (size = std::uint64_t(st.st_size), !S_ISREG(st.st_mode)))) {
        // A rejected file type may leave errno at zero, and EINVAL is reported then.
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
    // Character devices, directories, FIFOs and sockets are refused before any open.
    const bool block = S_ISBLK(st.st_mode);
    if (!S_ISREG(st.st_mode) && !block) {
        error = path + ": neither an image file nor a block device";
        return nullptr;
    }
    // O_NOFOLLOW refuses a path whose last component is a symbolic link; O_CLOEXEC keeps the
    // descriptor out of child processes.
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
        // A block device's stat size is not its capacity, so the size is asked of the device
        // itself.
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            error = path + ": the device's size cannot be read (" + std::strerror(errno) + ")";
            ::close(fd);
            return nullptr;
        }
    } else {
        // Compares the opened file with the one stat saw, so a path replaced between the two calls
        // is refused.
        struct stat opened {};
        ::fstat(fd, &opened);
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            error = path + ": the file changed while it was opened";
            ::close(fd);
            return nullptr;
        }
        // The size is taken once: size() reports it, and writes never go past it.
        size = std::uint64_t(opened.st_size);
    }
    return std::make_unique<RawReader>(path, fd, size, forWriting);
}

std::vector<std::string> splitSegments(const std::string& path, std::string* missing) {
    // A split set has no signature of its own; its first file is named .001
    // (or .000) and the next one exists beside it.
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || path.size() - dot != 4) {
        return {};
    }
    const std::string suffix = path.substr(dot + 1);
    if (suffix != "001" && suffix != "000") {
        return {};
    }
    const std::string stem = path.substr(0, dot + 1);
    // Builds a sibling name with a three-digit number; n stays within 0 to 999, so it never needs
    // more digits.
    const auto named = [&stem](int n) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        return stem + number;
    };
    const auto exists = [](const std::string& candidate) {
        struct stat st {};
        // Uses lstat, so a symbolic link counts as present without being followed.
        return ::lstat(candidate.c_str(), &st) == 0;
    };
    std::vector<std::string> segments;
    int n = suffix == "000" ? 0 : 1;
    // Collects the unbroken run from the first number; n ends on the first one that is absent.
    for (; n <= 999 && exists(named(n)); ++n) {
        segments.push_back(named(n));
    }
    // A later segment after a gap: the set is incomplete, not shorter.
    for (int later = n + 1; later <= 999; ++later) {
        if (exists(named(later))) {
            if (missing) {
                *missing = baseName(named(n));
            }
            return segments;
        }
    }
    // A lone first file is not a split set.
    if (segments.size() < 2) {
        return {};
    }
    return segments;
}

// An incomplete set is reported before an empty one, so the message names the missing segment.
std::unique_ptr<Reader> openSplitRaw(const std::string& first, std::string& error) {
    std::string missing;
    const std::vector<std::string> segments = splitSegments(first, &missing);
    if (!missing.empty()) {
        error = first + ": the split set is incomplete: segment " + missing +
                " is missing, later ones are present";
        return nullptr;
    }
    if (segments.empty()) {
        error = first + ": not the first file of a split raw set";
        return nullptr;
    }
    std::vector<SplitRawReader::Segment> opened;
    // Closes every descriptor opened so far, sets error and yields a null reader.
    const auto fail = [&](const std::string& message) {
        for (const auto& s : opened) {
            ::close(s.fd);
        }
        error = first + ": " + message;
        return nullptr;
    };
    // Each segment starts where the previous one ended: lengths 2000, 2000 and 500 give starts 0,
    // 2000 and 4000, and a joined size of 4500.
    std::uint64_t start = 0;
    for (const auto& path : segments) {
        std::string reason;
        const int fd = openBeside(folderOf(first), path, reason);
        if (fd < 0) {
            return fail("segment " + baseName(path) + " cannot be opened (" + reason + ")");
        }
        struct stat st {};
        ::fstat(fd, &st);
        opened.push_back({fd, start, std::uint64_t(st.st_size)});
        start += std::uint64_t(st.st_size);
    }
    // Every segment but the last is as long as the first: a shorter one in
    // the middle would shift every byte after it.
    for (std::size_t i = 1; i + 1 < opened.size(); ++i) {
        // i runs from the second segment to the last but one, so a set of two skips this check
        // entirely.
        if (opened[i].size != opened.front().size) {
            return fail("the split set is damaged: segment " + baseName(segments[i]) + " holds " +
                        std::to_string(opened[i].size) + " bytes where " +
                        baseName(segments.front()) + " holds " +
                        std::to_string(opened.front().size));
        }
    }
    // The reader takes over all the descriptors and closes them when destroyed.
    return std::make_unique<SplitRawReader>(first, std::move(opened));
}

namespace {

// Shows a byte range of another reader, which it owns, as a reader of its own. Offsets are
// relative to the window's start, and writes and sync are forwarded to the disk.
class WindowReader final : public Reader {
public:
    WindowReader(std::unique_ptr<Reader> disk, std::uint64_t offset, std::uint64_t length,
                 std::string description)
        : disk_(std::move(disk)), offset_(offset), description_(std::move(description)) {
        // disk_ is declared first, so it is already set when the body runs.
        const std::uint64_t end = disk_->size();
        offset_ = std::min(offset_, end);
        // The offset is clamped to the disk's end, and a length of 0 means up to that end. On a
        // 1000-byte disk, offset 100 with length 0 or 5000 gives 900 bytes; offset 1200 gives an
        // empty window at 1000.
        length_ = length == 0 ? end - offset_ : std::min(length, end - offset_);
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= length_) {
            return 0;
        }
        // A read that crosses the window's end is shortened, so it never spills into bytes beyond
        // the window.
        count = std::size_t(std::min<std::uint64_t>(count, length_ - offset));
        return disk_->read(buffer, count, offset_ + offset);
    }
    std::int64_t write(const void* buffer, std::size_t count, std::uint64_t offset) override {
        // Unlike a read, a write that crosses the end is refused whole rather than shortened; the
        // bound check avoids overflow the same way RawReader's does.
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

// Wraps a reader that it does not own, so the wrapped reader must outlive it. Only reads, size and
// description are forwarded; writes go to the base Reader and fail with EROFS.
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

// Lets a caller keep its reader while passing it to anything that takes a unique_ptr, such as
// openWindow.
std::unique_ptr<Reader> borrowReader(Reader& reader) {
    return std::make_unique<BorrowedReader>(reader);
}

std::unique_ptr<Reader> openWindow(std::unique_ptr<Reader> disk, std::uint64_t offset,
                                   std::uint64_t length, std::string description) {
    return std::make_unique<WindowReader>(std::move(disk), offset, length, std::move(description));
}

} // namespace tarnwick::sources
