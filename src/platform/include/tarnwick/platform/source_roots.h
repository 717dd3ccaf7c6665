// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a host folder's volume begins. A folder inside a mounted NTFS file
// system is attached through its mount point, so that its files keep their
// full volume paths (mnt/Users/Alice is C:\Users\Alice, not C:\Alice).

#include <string>

namespace tarnwick::platform {

// The mount point of the NTFS file system that holds hostPath, when hostPath
// is a folder strictly inside one; empty otherwise (also on Windows, whose
// drives are volumes already). Touches nothing but the mount table.
std::string ntfsMountRootOf(const std::string& hostPath);

} // namespace tarnwick::platform
