/*
 * Decides whether an NTFS image file or block device may be opened read-write, returning 0, or an
 * error code plus a sentence naming what blocks it. checkWritable stats the path and hands block
 * devices to checkDevice and regular files to checkImage. Both try the cheap refusals first
 * (read-only flags, permissions), then search loop devices and the mount table through
 * loopDeviceBacking and mountHolding. Each probe descriptor closes when its Fd leaves scope, so
 * the answer holds only for the moment of the call.
 */
#include "write_access.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_volume.h"
#include "ntfs3g.h"

namespace tarnwick::platform::linux_layer {

namespace {

// Owns one descriptor and closes it on destruction; copying is deleted so the descriptor is closed
// exactly once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a mount uses the source: by its device number for a block device, by
// the file's identity for an image (a FUSE driver names the image itself).
std::string mountHolding(const struct stat& source) {
    for (const auto& mount : mounts()) {
        struct stat st {};
        // Mounts whose source is not an absolute path (tmpfs, proc) or cannot be stat'ed are
        // skipped; the first match in table order is returned.
        if (mount.source.empty() || mount.source[0] != '/' ||
            ::stat(mount.source.c_str(), &st) != 0) {
            continue;
        }
        // For a device such as /dev/sdb1, a mount matches by st_rdev even when it names another
        // node for the same device; for an image, only a mount naming that very file matches.
        const bool same = S_ISBLK(source.st_mode)
                              ? S_ISBLK(st.st_mode) && st.st_rdev == source.st_rdev
                              : S_ISREG(st.st_mode) && sameFile(st, source);
        if (same) {
            return mount.point;
        }
    }
    return {};
}

// The loop device backed by the image, if any ("/dev/loop3").
std::string loopDeviceBacking(const struct stat& image) {
    DIR* dir = ::opendir("/sys/block");
    if (!dir) {
        return {};
    }
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind("loop", 0) != 0) {
            continue;
        }
        const std::string device = "/dev/" + name;
        Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
        loop_info64 info{};
        // An unbound loop device fails LOOP_GET_STATUS64 and is skipped; the first device whose
        // backing device and inode equal the image's is returned.
        if (!fd.ok() || ::ioctl(fd.get(), LOOP_GET_STATUS64, &info) != 0) {
            continue; // not set up
        }
        if (info.lo_device == image.st_dev && info.lo_inode == image.st_ino) {
            found = device;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

DWORD checkDevice(const std::string& path, const struct stat& st, std::string& detail) {
    {
        // The read-only probe has its own block, so its descriptor is closed before the exclusive
        // open below.
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        int readOnly = 0;
        if (fd.ok() && ::ioctl(fd.get(), BLKROGET, &readOnly) == 0 && readOnly) {
            detail = path + " is a read-only device";
            return error::WriteProtect;
        }
    }
    // An exclusive open fails while any driver (a mount, a device mapper)
    // holds the device.
    Fd fd(::open(path.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
    // Success only shows that nothing held the device just now; this descriptor closes on return.
    if (fd.ok()) {
        return 0;
    }
    const int err = errno;
    // EBUSY means some driver holds the device; a mount point is named when a mount uses it,
    // otherwise the holder stays unnamed.
    if (err == EBUSY) {
        const std::string point = mountHolding(st);
        detail =
            path + (point.empty() ? " is in use by another program" : " is mounted at " + point);
        return error::SharingViolation;
    }
    detail = path + ": " + std::strerror(err);
    return err == EROFS ? error::WriteProtect : error::AccessDenied;
}

DWORD checkImage(const std::string& path, const struct stat& st, std::string& detail) {
    // Permission bits count even for root, who passes every access() check.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        detail = path + " is write-protected (no write permission is set)";
        return error::WriteProtect;
    }
    // access() reports a read-only file system as EROFS; every other errno becomes AccessDenied.
    if (::access(path.c_str(), W_OK) != 0) {
        const int err = errno;
        detail = path + ": " + std::strerror(err);
        return err == EROFS ? error::WriteProtect : error::AccessDenied;
    }
    {
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        int attributes = 0;
        if (fd.ok() && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &attributes) == 0 &&
            (attributes & (FS_IMMUTABLE_FL | FS_APPEND_FL))) {
            detail = path + " is marked immutable or append-only";
            return error::WriteProtect;
        }
    }
    // An attached loop device counts as a holder even when nothing mounts it; the detail adds the
    // loop's mount point when there is one.
    const std::string loop = loopDeviceBacking(st);
    if (!loop.empty()) {
        detail = path + " is attached to " + loop;
        struct stat loopStat {};
        if (::stat(loop.c_str(), &loopStat) == 0) {
            const std::string point = mountHolding(loopStat);
            if (!point.empty()) {
                detail += ", which is mounted at " + point;
            }
        }
        return error::SharingViolation;
    }
    const std::string point = mountHolding(st);
    if (!point.empty()) {
        detail = path + " is mounted at " + point;
        return error::SharingViolation;
    }
    unsigned long flags = 0;
    // libntfs-3g's own mount check runs last, after the host table has found no mount.
    if (ntfs_check_if_mounted(path.c_str(), &flags) == 0 && (flags & NTFS_MF_MOUNTED)) {
        detail = path + " is mounted";
        return error::SharingViolation;
    }
    return 0;
}

} // namespace

DWORD checkWritable(const std::string& hostPath, std::string& detail) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0) {
        const int err = errno;
        detail = hostPath + ": " + std::strerror(err);
        return err == ENOENT ? error::FileNotFound : error::AccessDenied;
    }
    if (S_ISBLK(st.st_mode)) {
        return checkDevice(hostPath, st, detail);
    }
    if (S_ISREG(st.st_mode)) {
        return checkImage(hostPath, st, detail);
    }
    detail = hostPath + " is neither an image file nor a block device";
    return error::AccessDenied;
}

} // namespace tarnwick::platform::linux_layer
