#pragma once
// A read-only device for libntfs-3g that keeps recently read chunks of the
// image in memory. The library reads one MFT record (1 KiB) per call; a walk
// over 100,000 files would otherwise cost 100,000 system calls.

#include <string>

struct _ntfs_volume;

namespace tarnwick::platform::linux_layer {

// Mounts the image or device read-only through the caching device. Null with
// errno set on failure, like ntfs_mount.
_ntfs_volume* mountReadOnlyCached(const std::string& path);

} // namespace tarnwick::platform::linux_layer
