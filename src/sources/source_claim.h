// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hold a write session keeps on an image file or block device from its
// first write to its last proof. Checking "is it mounted?" and then writing
// leaves a gap in which a mount can start; holding the source closes it:
// ntfs-3g takes a write lock on the image or device when it opens one read-
// write and refuses when it cannot, so an open-file-description lock of ours
// stops any new mount for as long as we hold it, and a block device opened
// with O_EXCL cannot be mounted by the kernel meanwhile. What already holds
// the source (a running mount, a loop device, another writer, in any mount
// namespace) is found once, after the lock is taken.

#include <memory>
#include <string>

#include "platform/posix/source_users.h"
#include "sources/reader.h"
#include "tarnwick/platform/types.h"

namespace tarnwick::sources {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

class SourceClaim {
public:
    // Opens the source of `source` read-write (a block device exclusively),
    // checks that it is still the file or device `attached` names and that
    // nothing makes it read-only, locks the volume's bytes and finds every
    // other writer. Null when any of that fails, with the code
    // (WriteProtect, AccessDenied, SharingViolation, ChangedSinceScan) and
    // the reason in words in `detail`.
    static std::unique_ptr<SourceClaim> take(const sources::SourceSpec& source,
                                             const SourceIdentity& attached, std::string& detail,
                                             DWORD& code);
    ~SourceClaim();
    SourceClaim(const SourceClaim&) = delete;
    SourceClaim& operator=(const SourceClaim&) = delete;

    // The locked descriptor; the volume is written through duplicates of it
    // only, which share its lock.
    int descriptor() const { return fd_; }

private:
    SourceClaim(int fd, int backingFd) : fd_(fd), backingFd_(backingFd) {}
    int fd_ = -1;
    int backingFd_ = -1; // a loop device's backing file, locked as well
};

} // namespace tarnwick::sources
