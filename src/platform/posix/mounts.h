// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mount table as this process and others see it, and which mounts are
// NTFS: what host folders, source claims and start-up attachment ask.

#include <string>
#include <vector>

namespace tarnwick::platform::posix {

struct Mount {
    std::string point;  // unescaped
    std::string type;   // "ext4", "fuseblk", ...
    std::string source; // unescaped: "/dev/sdb1", an image file, "tmpfs"
};

// A field of /proc/PID/mountinfo as it is: blanks and backslashes come as
// \040 and \134.
std::string unescapeMountField(const std::string& field);

// The mount table of this process, in mount order.
std::vector<Mount> mounts();

// The mount that holds a host path; an empty point when none does.
Mount mountOf(const std::string& hostPath);

// The file system type of the mount that holds a host path ("ext4", "fuseblk").
std::string mountTypeOf(const std::string& hostPath);

// Whether a mount is the kernel's own NTFS driver, which shows extended
// attributes, not named streams, as user.* attributes.
bool isKernelNtfs(const Mount& mount);

// Whether a host path lies on a mounted NTFS file system.
bool isNtfsMount(const std::string& hostPath);

} // namespace tarnwick::platform::posix
