// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who else could write a source while we do. A running ntfs-3g mount holds
// no lock on its image (its daemon forked away from the open that took it)
// but keeps the image open read-write, possibly in another mount namespace;
// a loop device backed by the image is a second way in. So the whole
// system is asked, the way fuser asks it: every process's open files and
// their access modes, every loop device, and the mount table of every
// mount namespace.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace tarnwick::platform::posix {

// A source by what it is, not by its name: the file's device and inode, or
// the block device's number. Renaming another file over the name changes it.
struct SourceIdentity {
    bool known = false;
    bool block = false;
    dev_t dev = 0; // the file system holding the file
    ino_t ino = 0;
    dev_t rdev = 0; // the block device itself

    static SourceIdentity of(const struct stat& st);
    // Of the file or device open at `fd`; unknown when fstat fails.
    static SourceIdentity ofDescriptor(int fd);
    bool operator==(const SourceIdentity& other) const;
};

// Everything, outside this process, that has the source (or a loop device
// backed by it, or its disk or partitions) open for writing or mounted, in
// any mount namespace; one sentence per finding ("/img.raw is mounted at
// /mnt in another mount namespace (process 812)"). Empty when there is
// none. `hostPath` names the source in the sentences.
std::vector<std::string> otherWriters(const SourceIdentity& source, const std::string& hostPath);

} // namespace tarnwick::platform::posix
