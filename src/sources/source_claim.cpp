// SPDX-License-Identifier: GPL-3.0-or-later
#include "source_claim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/unique_fd.h"

namespace tarnwick::sources {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

namespace {

std::string joined(const std::vector<std::string>& reasons) {
    std::string text;
    for (const auto& r : reasons) {
        text += (text.empty() ? "" : "; ") + r;
    }
    return text;
}

// Read-only in a way that opening for writing might not tell: permission
// bits (root passes every access() check), immutable or append-only
// attributes, a device switched read-only.
DWORD readOnlyReason(const std::string& path, const struct stat& st, int fd, std::string& detail) {
    if (S_ISBLK(st.st_mode)) {
        int readOnly = 0;
        if (::ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly) {
            detail = path + " is a read-only device";
            return error::WriteProtect;
        }
        return 0;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        detail = path + " is write-protected (no write permission is set)";
        return error::WriteProtect;
    }
    int attributes = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
        (attributes & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
        detail = path + " is marked immutable or append-only";
        return error::WriteProtect;
    }
    return 0;
}

// The file a loop device reads, by the name the kernel keeps for it.
std::string loopBackingFile(const struct stat& st) {
    std::ifstream in("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                     std::to_string(minor(st.st_rdev)) + "/loop/backing_file");
    std::string path;
    std::getline(in, path);
    return path;
}

bool lockRange(int fd, std::uint64_t offset, std::uint64_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    lock.l_len = off_t(length); // 0: to the end, however far it grows
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

std::unique_ptr<SourceClaim> SourceClaim::take(const sources::SourceSpec& source,
                                               const SourceIdentity& attached, std::string& detail,
                                               DWORD& code) {
    const std::string& path = source.hostPath;
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        const int err = errno;
        detail = path + ": " + std::strerror(err);
        code = err == ENOENT ? error::ChangedSinceScan : error::AccessDenied;
        return nullptr;
    }
    const bool block = S_ISBLK(named.st_mode);
    if (!block && !S_ISREG(named.st_mode)) {
        detail = path + " is neither an image file nor a block device";
        code = error::AccessDenied;
        return nullptr;
    }
    // An exclusive open fails while any driver (a mount, a device mapper, a
    // partition's holder) has the device.
    UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (block ? O_EXCL : 0)));
    if (!fd.ok()) {
        const int err = errno;
        if (err == EBUSY) {
            const auto users = otherWriters(SourceIdentity::of(named), path);
            detail = users.empty() ? path + " is in use by another program" : joined(users);
            code = error::SharingViolation;
        } else {
            detail = path + ": " + std::strerror(err);
            code = err == EROFS ? error::WriteProtect : error::AccessDenied;
        }
        return nullptr;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !(SourceIdentity::of(opened) == attached)) {
        detail = path + " is not the " + (block ? "device" : "file") +
                 " that was attached: it was replaced since";
        code = error::ChangedSinceScan;
        return nullptr;
    }
    if ((code = readOnlyReason(path, opened, fd.get(), detail)) != 0) {
        return nullptr;
    }
    if (!lockRange(fd.get(), source.offset, source.length)) {
        detail = path + " is locked by another program (a mount of it may be starting)";
        code = error::SharingViolation;
        return nullptr;
    }
    // A loop device is its backing file too: a mount of that file must not
    // start either.
    UniqueFd backing;
    if (block) {
        const std::string file = loopBackingFile(opened);
        if (!file.empty()) {
            backing.reset(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (backing.ok() && !lockRange(backing.get(), 0, 0)) {
                detail = file + " (behind " + path + ") is locked by another program";
                code = error::SharingViolation;
                return nullptr;
            }
        }
    }
    // Looked for only now: whatever starts after the lock is kept out by it.
    const auto users = otherWriters(SourceIdentity::of(opened), path);
    if (!users.empty()) {
        detail = joined(users);
        code = error::SharingViolation;
        return nullptr;
    }
    code = 0;
    return std::unique_ptr<SourceClaim>(new SourceClaim(fd.release(), backing.release()));
}

SourceClaim::~SourceClaim() {
    // Closing the last descriptor of the description releases its locks.
    if (backingFd_ >= 0) {
        ::close(backingFd_);
    }
    ::close(fd_);
}

} // namespace tarnwick::sources
