// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/source_roots.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "mounts.h"

namespace tarnwick::platform {

// Returns the mount point strictly above a directory when that mount is NTFS. /mnt/win/Users on
// NTFS at /mnt/win gives /mnt/win, while /mnt/win itself, a file or a non-NTFS mount gives an
// empty string.
std::string ntfsMountRootOf(const std::string& hostPath) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (!::realpath(hostPath.c_str(), resolved) || ::stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        return {};
    }
    const std::string path(resolved);
    std::string best;
    for (const auto& mount : platform::posix::mounts()) {
        const std::string& point = mount.point;
        const bool contains =
            point == "/" || (path.compare(0, point.size(), point) == 0 &&
                             (path.size() == point.size() || path[point.size()] == '/'));
        // As in mountOf, later lines win ties.
        if (contains && point.size() >= best.size()) {
            best = point;
        }
    }
    if (best.empty() || best == path || !platform::posix::isNtfsMount(best)) {
        return {};
    }
    return best;
}

} // namespace tarnwick::platform
