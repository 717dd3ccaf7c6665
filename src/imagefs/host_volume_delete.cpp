// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting a stream on a mounted NTFS folder. The path is resolved one
// descriptor at a time below the folder, following no link and crossing no
// mount (a link inside the folder may lead onto another file system, whose
// file would lose its attribute instead), and the stream's name is passed
// on byte for byte or not at all.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "host_volume.h"
#include "platform/posix/errors.h"
#include "platform/posix/unique_fd.h"
#include "tarnwick/platform/delete_proof.h"
#include "tarnwick/platform/protected_streams.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::imagefs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

namespace {

// UTF-8 that means exactly `name`: false for a lone surrogate (which UTF-8
// cannot carry, and a converter would turn into U+FFFD, another name) and
// for characters no file name can hold.
bool exactUtf8(const std::u16string& name, std::string& out) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c == 0 || c == u'/') {
            return false;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    out = toUtf8(name);
    return true;
}

int openBeneath(int dir, const std::string& path, std::uint64_t flags) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH;
    return int(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
}

std::string describeResolveFailure(int err) {
    switch (err) {
    case ELOOP:
        return "the path goes through a link, which is never followed for a delete";
    case EXDEV:
        return "the path crosses into another mount, which is never written from here";
    default:
        return std::strerror(err);
    }
}

std::uint32_t reparseTagAt(const std::string& path) {
    unsigned char reparse[8] = {};
    if (::getxattr(path.c_str(), "system.ntfs_reparse_data", reparse, sizeof reparse) < 4) {
        return 0;
    }
    return std::uint32_t(reparse[0]) | std::uint32_t(reparse[1]) << 8 |
           std::uint32_t(reparse[2]) << 16 | std::uint32_t(reparse[3]) << 24;
}

} // namespace

DWORD HostVolume::streamOwner(const std::u16string& path, StreamOwner& owner) {
    struct stat st {};
    const std::string file = hostPath(path);
    if (::lstat(file.c_str(), &st) != 0) {
        return errorFromErrno(errno);
    }
    owner = StreamOwner{};
    owner.reparseTag = S_ISLNK(st.st_mode) ? 0 : reparseTagAt(file);
    owner.systemFile =
        (st.st_ino < 16 && st.st_ino != 5 && rootInMount_.empty() && path != u"\\") ||
        underMetadataFolder(rootInMount_ + path);
    return 0;
}

DWORD HostVolume::deleteStream(const std::u16string& path, const std::u16string& stream,
                               std::uint64_t expectedFile) {
    if (stream.empty()) {
        return error::AccessDenied; // only named streams are ever removed
    }
    if (interface_ == StreamInterface::None) {
        return error::FileNotFound;
    }
    std::string name;
    std::string parent = ".", leaf;
    {
        std::string folder;
        if (!exactUtf8(stream, name) || !exactUtf8(path, folder)) {
            setErrorDetail("the name cannot be passed exactly through the mounted file system "
                           "(it holds a lone surrogate); attach the image or device instead");
            return error::InvalidName;
        }
        std::replace(folder.begin(), folder.end(), '\\', '/');
        if (folder != "/") {
            const auto slash = folder.find_last_of('/');
            leaf = folder.substr(slash + 1);
            if (slash > 0) {
                parent = folder.substr(1, slash - 1);
            }
        }
    }
    UniqueFd root(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd dir(root.ok() ? openBeneath(root.get(), parent, O_PATH | O_DIRECTORY) : -1);
    UniqueFd file(dir.ok() ? openBeneath(dir.get(), leaf.empty() ? "." : leaf, O_PATH) : -1);
    if (!file.ok()) {
        const int err = errno;
        setErrorDetail(toUtf8(volumePath(path)) + ": " + describeResolveFailure(err));
        return err == ELOOP || err == EXDEV ? error::AccessDenied : errorFromErrno(err);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        return errorFromErrno(errno);
    }
    // ntfs-3g gives a file its MFT record number as inode number.
    const std::uint64_t record = std::uint64_t(st.st_ino);
    if (expectedFile != 0 && (expectedFile & 0xFFFFFFFFFFFFull) != record) {
        setErrorDetail(toUtf8(volumePath(path)) + " is not the file the scan listed");
        return error::ChangedSinceScan;
    }
    StreamsSeen before{record, {}};
    if (const DWORD err = streams(path, before.inventory)) {
        return err;
    }
    if (std::none_of(before.inventory.streams.begin(), before.inventory.streams.end(),
                     [&](const StreamInfo& s) { return s.name == stream; })) {
        for (const auto& s : before.inventory.streams) {
            if (!s.name.empty() && asciiLower(s.name) == asciiLower(stream)) {
                setErrorDetail("the file has no stream named exactly '" + name + "'; it has '" +
                               toUtf8(s.name) + "'");
            }
        }
        return error::FileNotFound;
    }
    // Through the descriptor: the name may lead elsewhere by now.
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    StreamOwner owner;
    owner.reparseTag = reparseTagAt(self);
    owner.systemFile = (record < 16 && record != 5 && rootInMount_.empty() && path != u"\\") ||
                       underMetadataFolder(rootInMount_ + path);
    if (const char* why = protectedStreamReason(stream, owner)) {
        setErrorDetail("the stream " + std::string(why) + "; it is never deleted");
        return error::ProtectedStream;
    }
    int rc = -1;
    if (interface_ == StreamInterface::Windows) {
        rc = ::unlinkat(dir.get(), (leaf.empty() ? ":" : leaf + ":").append(name).c_str(), 0);
    } else {
        rc = ::removexattr(self.c_str(), ("user." + name).c_str());
        if (rc != 0 && errno == ENODATA) {
            errno = ENOENT;
        }
    }
    if (rc != 0) {
        return errorFromErrno(errno);
    }
    // The folder's own file system flushes on its own schedule; what can be
    // proven here is what it now shows.
    UniqueFd flushable(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!flushable.ok() || ::syncfs(flushable.get()) != 0) {
        const int err = errno;
        setErrorDetail(toUtf8(volumePath(path)) + ": writing the change back failed (" +
                       std::strerror(err) + ")");
        return error::WriteFault;
    }
    // Read again by the path, as a scan would: the same file (its inode),
    // the stream gone, the others as they were.
    std::optional<StreamsSeen> after;
    struct stat now {};
    if (StreamsSeen seen;
        ::lstat(hostPath(path).c_str(), &now) == 0 && streams(path, seen.inventory) == 0) {
        seen.reference = std::uint64_t(now.st_ino);
        after = std::move(seen);
    }
    if (const DeleteProof proof = proveDelete(before, after, stream); !proof) {
        setErrorDetail(toUtf8(volumePath(path)) + ": " + proof.reason);
        return error::DeleteNotVerified;
    }
    return 0;
}

} // namespace tarnwick::imagefs
