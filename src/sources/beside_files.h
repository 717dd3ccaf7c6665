// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files a source names beside itself (a parent disk, a backing file, a VMDK
// extent, an E01 or split-raw segment) are used only when they are regular
// files in the source's own folder: opening or reading a FIFO or a device
// there would wait for ever, and neither a name in the image nor a symlink
// may lead the program elsewhere on the host.

#include <string>

namespace tarnwick::sources {

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);

// Opens `path` read-only, non-blocking and close-on-exec when it is a regular
// file whose real location is in `folder` (symlinks inside the folder are
// fine). The descriptor, or -1 with `reason` ("not a regular file", "leads
// out of its folder", or the system's error text).
int openBeside(const std::string& folder, const std::string& path, std::string& reason);

// The same check for a file a library opens by name itself.
bool checkBeside(const std::string& folder, const std::string& path, std::string& reason);

} // namespace tarnwick::sources
