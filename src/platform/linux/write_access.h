#pragma once
// Whether an NTFS image or block device may be opened for writing now: not
// read-only in any way, and not in use by any other driver. Checked before
// every read-write mount, because writing under a live mount corrupts the
// volume (freed clusters are handed out twice).

#include <string>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform::linux_layer {

// 0 when the source may be written; otherwise the code (WriteProtect,
// AccessDenied, SharingViolation) and in `detail` the reason in words,
// naming the mount or loop device that holds the source.
DWORD checkWritable(const std::string& hostPath, std::string& detail);

} // namespace tarnwick::platform::linux_layer
