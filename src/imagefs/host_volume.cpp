// SPDX-License-Identifier: GPL-3.0-or-later
#include "host_volume.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "ntfs/libntfs3g/ntfs_volume.h"
#include "platform/posix/errors.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::imagefs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;
using namespace tarnwick::ntfs;

namespace {

// FileTime counts 100 ns ticks, and this is the tick count at the Unix epoch.
constexpr std::uint64_t unixEpochAsFileTime = 116444736000000000ull;

// The kernel passes on at most this much of an extended attribute.
constexpr std::uint64_t xattrLimit = 65536;

// Seconds times 10^7 plus nanoseconds over 100: tv_sec 1 with tv_nsec 500 adds 10,000,005 ticks to
// the epoch value.
FileTime fileTimeOf(const struct statx_timestamp& t) {
    const std::int64_t ticks = std::int64_t(t.tv_sec) * 10000000 + t.tv_nsec / 100;
    return FileTime::fromValue(std::uint64_t(std::int64_t(unixEpochAsFileTime) + ticks));
}

bool fillFromStat(const std::string& hostPath, const std::u16string& name, DirEntry& data,
                  int& err) {
    // AT_SYMLINK_NOFOLLOW describes a link itself; birth time is asked for but not always given.
    struct statx sx {};
    if (::statx(AT_FDCWD, hostPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0) {
        err = errno;
        return false;
    }
    data = DirEntry{};
    DWORD attributes = 0;
    if (S_ISDIR(sx.stx_mode)) {
        attributes |= attr::Directory;
    } else if (S_ISLNK(sx.stx_mode)) {
        // A link is shown, never followed: the walk skips reparse points.
        attributes |= attr::ReparsePoint;
        struct stat target {};
        // stat follows the link only to mark a link to a folder as a directory too.
        if (::stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            attributes |= attr::Directory;
        }
    }
    // Names that start with a dot are shown hidden; "." and ".." are not.
    if (!name.empty() && name[0] == u'.' && name != u"." && name != u"..") {
        attributes |= attr::Hidden;
    }
    // Only the owner's write bit is checked; group and other bits are ignored.
    if (!(sx.stx_mode & S_IWUSR)) {
        attributes |= attr::ReadOnly;
    }
    // When no other attribute applies, Normal is used so the attribute word is never zero.
    data.attributes = attributes ? attributes : attr::Normal;
    // Creation time falls back to the modification time when the file system gives no birth time.
    data.created = fileTimeOf((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
    data.written = fileTimeOf(sx.stx_mtime);
    data.accessed = fileTimeOf(sx.stx_atime);
    // Size is set for regular files only; folders and links show 0.
    if (S_ISREG(sx.stx_mode)) {
        data.size = sx.stx_size;
    }
    // The inode number serves as the file id, and pathOfReference searches by it.
    data.fileId = sx.stx_ino;
    data.name = name;
    return true;
}

} // namespace

// The folder is resolved, must be a directory, and must allow read and search before a volume is
// made.
std::unique_ptr<HostVolume> HostVolume::open(const std::string& folder, std::string& error) {
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) {
        error = folder + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + ": not a folder";
        return nullptr;
    }
    if (::access(resolved, R_OK | X_OK) != 0) {
        error = folder + ": " + std::strerror(errno);
        return nullptr;
    }
    const Mount mount = mountOf(resolved);
    if (isKernelNtfs(mount)) {
        // Its user.* attributes are NTFS extended attributes, not streams:
        // streams would be missed and a delete would remove an attribute.
        error = folder +
                ": mounted by the kernel's NTFS driver, which does not show named "
                "streams; attach its device (" +
                mount.source + ") instead";
        return nullptr;
    }
    auto volume = std::unique_ptr<HostVolume>(new HostVolume());
    volume->root_ = resolved;
    volume->ntfs_ = isNtfsMount(volume->root_);
    if (volume->ntfs_) {
        volume->fileSystem_ = u"NTFS";
        // If the ntfs.streams.list query succeeds or fails with ERANGE, streams are reached as
        // "file:stream" paths; otherwise through user.* extended attributes.
        volume->interface_ =
            ::getxattr(resolved, "ntfs.streams.list", nullptr, 0) >= 0 || errno == ERANGE
                ? StreamInterface::Windows
                : StreamInterface::Xattr;
        volume->mountSource_ = mount.source;
        // The root's path inside the mount, in backslash form: mount /mnt/win with root
        // /mnt/win/Users gives "\\Users", and a root at the mount point gives an empty path.
        std::string inside =
            volume->root_.substr(std::min(mount.point.size(), volume->root_.size()));
        // With the mount at "/", the whole root is the inside path, and root "/" itself gives an
        // empty one.
        if (mount.point == "/") {
            inside = volume->root_ == "/" ? std::string() : volume->root_;
        }
        std::replace(inside.begin(), inside.end(), '/', '\\');
        volume->rootInMount_ = fromUtf8(inside);
    } else {
        volume->fileSystem_ = fromUtf8(mount.type.empty() ? "unknown" : mount.type);
    }
    return volume;
}

HostVolume::~HostVolume() = default;

// Volume paths map under root_: with root /mnt/x, "\\a\\b" gives "/mnt/x/a/b" and "\\" gives
// "/mnt/x".
std::string HostVolume::hostPath(const std::u16string& path) const {
    std::string rel = toUtf8(path);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (rel == "/") {
        return root_;
    }
    return root_ == "/" ? rel : root_ + rel;
}

// With root /mnt/x, path "\\a" and stream "s" give "/mnt/x/a:s"; the root folder gives
// "/mnt/x/:s", or "/:s" when the root is "/".
std::string HostVolume::streamPath(const std::u16string& path, const std::u16string& stream) const {
    const std::string file = hostPath(path);
    return (path == u"\\" ? (root_ == "/" ? std::string() : file) + "/:" : file + ":") +
           toUtf8(stream);
}

// Opening the mount's source is tried once, and only for a regular file or block device; a failure
// leaves null for good and its error text is dropped.
Volume* HostVolume::backing() {
    if (!backingTried_) {
        backingTried_ = true;
        std::string ignored;
        struct stat st {};
        if (!mountSource_.empty() && ::stat(mountSource_.c_str(), &st) == 0 &&
            (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
            backing_ = NtfsVolume::open(mountSource_, ignored);
        }
    }
    return backing_.get();
}

// Puts the root's place in the mount in front: "\\Users" with "\\a" gives "\\Users\\a", and "\\"
// gives "\\Users".
std::u16string HostVolume::backingPath(const std::u16string& path) const {
    if (rootInMount_.empty()) {
        return path;
    }
    return path == u"\\" ? rootInMount_ : rootInMount_ + path;
}

VolumeInformation HostVolume::information() {
    VolumeInformation info;
    struct stat st {};
    if (::stat(root_.c_str(), &st) == 0) {
        // The device number, cut to a DWORD, serves as the serial number.
        info.serialNumber = DWORD(st.st_dev);
    }
    struct statvfs vfs {};
    // The longest name comes from statvfs, with 255 when that call fails.
    info.maxComponentLength = ::statvfs(root_.c_str(), &vfs) == 0 ? DWORD(vfs.f_namemax) : 255;
    info.fileSystemFlags = ntfs_ ? 0x2 | 0x4 | 0x40000 : 0x1 | 0x2;
    info.fileSystemName = fileSystem_;
    const auto slash = root_.find_last_of('/');
    // The volume name is the root's last path component, which is empty for root "/".
    info.volumeName = fromUtf8(root_.substr(slash + 1));
    return info;
}

DWORD HostVolume::diskFreeSpace(DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                                DWORD& freeClusters, DWORD& totalClusters) {
    struct statvfs vfs {};
    if (::statvfs(root_.c_str(), &vfs) != 0) {
        return errorFromErrno(errno);
    }
    // The fragment size is used as the sector size, with the block size when it is zero.
    std::uint64_t blockSize = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    std::uint64_t total = vfs.f_blocks;
    std::uint64_t free = vfs.f_bfree;
    std::uint64_t sectors = 1;
    // The counts are 32-bit: large file systems report bigger clusters.
    while (total > 0xFFFFFFFFull) {
        total /= 2;
        free /= 2;
        sectors *= 2;
    }
    bytesPerSector = DWORD(std::min<std::uint64_t>(blockSize, 0xFFFFFFFF));
    sectorsPerCluster = DWORD(sectors);
    totalClusters = DWORD(total);
    freeClusters = DWORD(free);
    return 0;
}

// A folder that does not exist is reported as PathNotFound rather than FileNotFound.
DWORD HostVolume::list(const std::u16string& folder, std::vector<DirEntry>& entries) {
    const std::string dirPath = hostPath(folder);
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) {
        const DWORD err = errorFromErrno(errno);
        return err == error::FileNotFound ? error::PathNotFound : err;
    }
    // The root gets an empty prefix so children read "\\name" and not "\\\\name".
    const std::u16string prefix = folder == u"\\" ? std::u16string() : folder;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::u16string wide = fromUtf8(name);
        // A name that is not UTF-8, or holds what a path cannot carry, would
        // come back as another name: leave it out and say so.
        if (!isAddressableName(wide) || toUtf8(wide) != name) {
            reportSkippedEntry(volumePath(prefix + u"\\" + wide),
                               "the name cannot be written as a volume path");
            continue;
        }
        DirEntry data;
        int err = 0;
        // An entry whose statx fails is left out without a report.
        if (fillFromStat(dirPath + "/" + name, wide, data, err)) {
            entries.push_back(std::move(data));
        }
    }
    ::closedir(dir);
    return 0;
}

DWORD HostVolume::pathOfReference(std::uint64_t reference, std::u16string& path) {
    // Only the low 48 bits, the record, can be matched against inode numbers; any higher bits are
    // refused.
    if ((reference >> 48) != 0) {
        setErrorDetail("a mounted file system shows no sequence numbers: give the record alone");
        return error::InvalidParameter;
    }
    DirEntry root;
    if (const DWORD err = stat(u"\\", root)) {
        return err;
    }
    if (root.fileId == reference) {
        path = u"\\";
        return 0;
    }
    // Breadth first, links never entered, each folder once.
    std::vector<std::u16string> folders{u"\\"};
    // The set of folder inodes keeps a folder reached twice from being listed twice, and folders
    // that cannot be listed are passed over.
    std::set<std::uint64_t> seen{root.fileId};
    for (std::size_t next = 0; next < folders.size(); ++next) {
        const std::u16string folder = folders[next];
        std::vector<DirEntry> entries;
        if (list(folder, entries) != 0) {
            continue;
        }
        const std::u16string prefix = folder == u"\\" ? std::u16string() : folder;
        for (const auto& e : entries) {
            // The first match in breadth-first order is returned, so a file linked in several
            // places gets its shallowest path.
            if (e.fileId == reference) {
                path = prefix + u"\\" + e.name;
                return 0;
            }
            if ((e.attributes & attr::Directory) && !(e.attributes & attr::ReparsePoint) &&
                seen.insert(e.fileId).second) {
                folders.push_back(prefix + u"\\" + e.name);
            }
        }
    }
    setErrorDetail("no file is in record " + std::to_string(reference));
    return error::FileNotFound;
}

DWORD HostVolume::stat(const std::u16string& path, DirEntry& entry) {
    int err = 0;
    // The name is the part after the last backslash, and the whole path when there is none; "\\"
    // gives an empty name.
    const auto slash = path.find_last_of(u'\\');
    if (!fillFromStat(hostPath(path), path.substr(slash + 1), entry, err)) {
        return errorFromErrno(err);
    }
    return 0;
}

// Asks the backing NTFS volume's stream list for the exact size; gives false when there is no
// backing volume or the stream is not listed.
bool HostVolume::exactSize(const std::u16string& path, const std::u16string& stream,
                           std::uint64_t& size) {
    Volume* direct = backing();
    FileStreams all;
    if (!direct || direct->streams(backingPath(path), all) != 0) {
        return false;
    }
    for (const auto& s : all.streams) {
        if (s.name == stream) {
            size = s.size;
            return true;
        }
    }
    return false;
}

DWORD HostVolume::streams(const std::u16string& path, FileStreams& result) {
    const std::string file = hostPath(path);
    struct stat st {};
    // lstat keeps a link from being followed; a regular file gets its unnamed data stream first,
    // with its size.
    if (::lstat(file.c_str(), &st) != 0) {
        return errorFromErrno(errno);
    }
    result.isDirectory = S_ISDIR(st.st_mode);
    result.streams.clear();
    if (S_ISREG(st.st_mode)) {
        result.streams.push_back({u"", std::uint64_t(st.st_size)});
    }
    // Links, and mounts with no stream interface, show no named streams.
    if (interface_ == StreamInterface::None || S_ISLNK(st.st_mode)) {
        return 0;
    }
    std::vector<char> names;
    const char* listName = interface_ == StreamInterface::Windows ? "ntfs.streams.list" : nullptr;
    // A list that cannot be read is an error, never an empty list: a scan
    // would show the file without its streams, and a delete's re-read would
    // pass for proof.
    const auto noList = [] { return errno == ENODATA || errno == ENOTSUP; };
    bool listed = false;
    // Each try asks the size, then reads; ERANGE means the list grew in between, so up to four
    // tries are made.
    for (int attempt = 0; attempt < 4 && !listed; ++attempt) {
        const ssize_t size = listName ? ::getxattr(file.c_str(), listName, nullptr, 0)
                                      : ::llistxattr(file.c_str(), nullptr, 0);
        // A zero size or a no-list errno means no named streams, which is a success.
        if (size == 0 || (size < 0 && noList())) {
            return 0;
        }
        if (size < 0) {
            return errorFromErrno(errno);
        }
        names.resize(std::size_t(size));
        const ssize_t got = listName
                                ? ::getxattr(file.c_str(), listName, names.data(), names.size())
                                : ::llistxattr(file.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            listed = true;
        } else if (noList()) {
            return 0;
        } else if (errno != ERANGE) {
            return errorFromErrno(errno);
        }
    }
    if (!listed) {
        return errorFromErrno(ERANGE); // the list kept growing while it was read
    }
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = start;
        // Names are separated by NUL bytes, and empty ones are skipped.
        while (end < names.size() && names[end] != '\0') {
            ++end;
        }
        std::string name(names.data() + start, end - start);
        start = end + 1;
        if (name.empty()) {
            continue;
        }
        StreamInfo info;
        const auto sizeUnknown = [&](const std::string& stream) {
            reportSkippedEntry(volumePath(path) + u":" + fromUtf8(stream),
                               "its size cannot be read (" + std::string(std::strerror(errno)) +
                                   "); 0 is shown");
        };
        if (interface_ == StreamInterface::Windows) {
            struct stat ss {};
            // Each stream is stat'ed through its "file:stream" path; when that fails, size 0 is
            // shown and reported.
            if (::stat(streamPath(path, fromUtf8(name)).c_str(), &ss) == 0) {
                info.size = std::uint64_t(ss.st_size);
            } else {
                sizeUnknown(name);
            }
        } else {
            // Only user.* attributes are streams, with the five-character prefix removed:
            // "user.Zone.Identifier" gives "Zone.Identifier".
            if (name.rfind("user.", 0) != 0) {
                continue;
            }
            const std::string attrName = name;
            name = name.substr(5);
            const ssize_t size = ::lgetxattr(file.c_str(), attrName.c_str(), nullptr, 0);
            info.size = size > 0 ? std::uint64_t(size) : 0;
            if (size < 0) {
                sizeUnknown(name);
            } else if (info.size >= xattrLimit && !exactSize(path, fromUtf8(name), info.size)) {
                reportSkippedEntry(volumePath(path) + u":" + fromUtf8(name),
                                   "the size shown is only a lower bound: the mount's xattr "
                                   "interface tells at most 64 KiB and its source cannot be read");
            }
        }
        info.name = fromUtf8(name);
        result.streams.push_back(std::move(info));
    }
    return 0;
}

DWORD HostVolume::readStream(const std::u16string& path, const std::u16string& stream,
                             std::uint64_t offset, void* buffer, DWORD count, DWORD& got) {
    got = 0;
    const std::string file = hostPath(path);
    // The unnamed stream and Windows-style streams are real files, read with pread at the offset.
    if (stream.empty() || interface_ == StreamInterface::Windows) {
        const std::string target = stream.empty() ? file : streamPath(path, stream);
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return errorFromErrno(errno);
        }
        DWORD err = 0;
        auto* out = static_cast<char*>(buffer);
        while (got < count) {
            // Loops until count is filled, end of file or an error; EINTR is retried, and got
            // keeps the bytes read before an error.
            const ssize_t n = ::pread(fd, out + got, count - got, off_t(offset + got));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                err = errorFromErrno(errno);
                break;
            }
            if (n == 0) {
                break;
            }
            got += DWORD(n);
        }
        ::close(fd);
        return err;
    }
    // Without a stream interface no named stream exists.
    if (interface_ == StreamInterface::None) {
        return error::FileNotFound;
    }
    // The xattr interface hands out whole values only, and the kernel refuses
    // values over 64 KiB: that is a read error, never empty content.
    const std::string attrName = "user." + toUtf8(stream);
    const ssize_t size = ::lgetxattr(file.c_str(), attrName.c_str(), nullptr, 0);
    if (size < 0) {
        // ENODATA means the stream does not exist, which gives FileNotFound.
        return errno == ENODATA ? error::FileNotFound : errorFromErrno(errno);
    }
    if (std::uint64_t(size) >= xattrLimit) {
        // The value may be longer than what the kernel passes on: read the
        // mounted source itself, or fail; never hand out a cut value.
        Volume* direct = backing();
        return direct ? direct->readStream(backingPath(path), stream, offset, buffer, count, got)
                      : error::ReadFault;
    }
    // One byte more than the queried size is allowed; a value that grew past that fails with
    // ERANGE or E2BIG and gives ReadFault rather than a cut value.
    std::vector<char> value(std::size_t(size) + 1);
    const ssize_t n = ::lgetxattr(file.c_str(), attrName.c_str(), value.data(), value.size());
    if (n < 0) {
        return errno == E2BIG || errno == ERANGE ? error::ReadFault : errorFromErrno(errno);
    }
    // An offset at or past the end gives 0 bytes and success; a 10-byte value read at offset 4
    // with count 100 gives 6 bytes.
    if (offset < std::uint64_t(n)) {
        got = DWORD(std::min<std::uint64_t>(count, std::uint64_t(n) - offset));
        std::memcpy(buffer, value.data() + offset, got);
    }
    return 0;
}

} // namespace tarnwick::imagefs
