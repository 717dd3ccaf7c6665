// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/mounts.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/xattr.h>

namespace tarnwick::platform::posix {

// Turns a backslash followed by three octal digits into one byte, so \040 becomes a blank; any
// other backslash is kept as it is.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.size() == 3 && std::all_of(octal.begin(), octal.end(),
                                                 [](char c) { return c >= '0' && c <= '7'; })) {
                out += char(std::strtol(octal.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<Mount> mounts() {
    std::vector<Mount> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The fields before the " - " separator are mount id, parent id, device, root and mount
        // point. Optional fields may follow them, so type and source are read from after the
        // separator.
        fields >> id >> parent >> device >> root >> point;
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(separator + 3));
        std::string type, source;
        tail >> type >> source;
        out.push_back({unescapeMountField(point), type, unescapeMountField(source)});
    }
    return out;
}

Mount mountOf(const std::string& hostPath) {
    char resolved[PATH_MAX];
    // realpath resolves symlinks and "..", so the prefix match compares real paths; a path that
    // cannot be resolved gives an empty Mount.
    if (!::realpath(hostPath.c_str(), resolved)) {
        return {};
    }
    const std::string path(resolved);
    Mount best;
    std::size_t bestLength = 0;
    for (auto& mount : mounts()) {
        const std::string& point = mount.point;
        // The deepest containing point wins: for /mnt/data/x, /mnt/data beats "/". The character
        // after the point must be '/', so /mnt/dat does not hold /mnt/data/x.
        const bool contains =
            path == point || point == "/" ||
            (path.compare(0, point.size(), point) == 0 && path[point.size()] == '/');
        // Later lines win ties: they are mounted over the earlier ones.
        if (contains && point.size() >= bestLength) {
            bestLength = point.size();
            best = std::move(mount);
        }
    }
    return best;
}

std::string mountTypeOf(const std::string& hostPath) {
    return mountOf(hostPath).type;
}

bool isKernelNtfs(const Mount& mount) {
    return mount.type == "ntfs3" || mount.type == "ntfs";
}

bool isNtfsMount(const std::string& hostPath) {
    const std::string type = mountTypeOf(hostPath);
    if (type == "ntfs3" || type == "ntfs") {
        return true;
    }
    // A FUSE type may carry any file system, so the xattr probe picks out ntfs-3g; any getxattr
    // failure answers false.
    if (type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0 || type == "ntfs-3g") {
        // Only ntfs-3g answers its own attribute-flags attribute.
        char buffer[8];
        return ::getxattr(hostPath.c_str(), "system.ntfs_attrib", buffer, sizeof buffer) >= 0;
    }
    return false;
}

} // namespace tarnwick::platform::posix
