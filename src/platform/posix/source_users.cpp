// SPDX-License-Identifier: GPL-3.0-or-later
#include "source_users.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "mounts.h"

namespace tarnwick::platform::posix {

// A block device is identified by its device number alone, so any node for it matches; anything
// else is identified by file system device and inode.
SourceIdentity SourceIdentity::of(const struct stat& st) {
    SourceIdentity id;
    id.known = true;
    id.block = S_ISBLK(st.st_mode);
    if (id.block) {
        id.rdev = st.st_rdev;
    } else {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

// A negative or unreadable descriptor gives an unknown identity.
SourceIdentity SourceIdentity::ofDescriptor(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? of(st) : SourceIdentity{};
}

// An unknown identity equals nothing, not even another unknown one, so a failed lookup never
// matches.
bool SourceIdentity::operator==(const SourceIdentity& other) const {
    return known && other.known && block == other.block &&
           (block ? rdev == other.rdev : dev == other.dev && ino == other.ino);
}

namespace {

// Every name starting with '.' is skipped, which drops "." and ".." along with hidden names; an
// unreadable folder gives an empty list.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

bool isNumber(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A missing or unreadable file gives an empty line.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Parses the sysfs dev file; 0 means it could not be read, and callers treat 0 as no device.
dev_t deviceNumberIn(const std::string& sysFolder) {
    const std::string text = firstLine(sysFolder + "/dev"); // "7:3"
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) {
        return 0;
    }
    return makedev(major, minor);
}

std::string sysFolderOf(dev_t device) {
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// What the source is reached through: its files (by identity) and devices.
struct Targets {
    std::vector<SourceIdentity> files;
    std::set<dev_t> devices;
    std::vector<std::string> reasons; // loop devices backed by an image

    // Block devices match by device number and regular files by identity; pipes, sockets and other
    // kinds never match.
    bool holds(const struct stat& st) const {
        if (S_ISBLK(st.st_mode)) {
            return devices.count(st.st_rdev) > 0;
        }
        if (!S_ISREG(st.st_mode)) {
            return false;
        }
        const SourceIdentity id = SourceIdentity::of(st);
        return std::any_of(files.begin(), files.end(),
                           [&](const SourceIdentity& f) { return f == id; });
    }
};

// A block device with its partitions, or a partition with its disk: writing
// any of them writes the others' bytes.
void addDeviceFamily(dev_t device, Targets& targets) {
    // For sda the family gains sda1 and sda2, the subfolders that hold a partition file; for sda1
    // it gains sda through the parent folder.
    targets.devices.insert(device);
    const std::string folder = sysFolderOf(device);
    for (const auto& child : entriesOf(folder)) {
        if (::access((folder + "/" + child + "/partition").c_str(), F_OK) == 0) {
            if (const dev_t part = deviceNumberIn(folder + "/" + child)) {
                targets.devices.insert(part);
            }
        }
    }
    if (::access((folder + "/partition").c_str(), F_OK) == 0) {
        if (const dev_t disk = deviceNumberIn(folder + "/..")) {
            targets.devices.insert(disk);
        }
    }
}

struct LoopDevice {
    dev_t device = 0;
    std::string name;
    SourceIdentity backing;
};

// Only loop devices bound to a backing file answer LOOP_GET_STATUS64; unbound ones and those that
// cannot be opened are left out.
std::vector<LoopDevice> loopDevices() {
    std::vector<LoopDevice> loops;
    for (const auto& name : entriesOf("/sys/block")) {
        if (name.rfind("loop", 0) != 0) {
            continue;
        }
        LoopDevice loop;
        loop.device = deviceNumberIn("/sys/block/" + name);
        loop.name = "/dev/" + name;
        const int fd = ::open(loop.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        loop_info64 info{};
        if (::ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
            loop.backing.known = true;
            loop.backing.dev = dev_t(info.lo_device);
            loop.backing.ino = ino_t(info.lo_inode);
            loops.push_back(loop);
        }
        ::close(fd);
    }
    return loops;
}

// Collects everything that writes the source's bytes. A device brings its family and, when it is a
// loop device, its backing file; an image brings itself. Every other loop device backed by one of
// those files then adds its own family and a reason line.
Targets targetsOf(const SourceIdentity& source, const std::string& hostPath) {
    Targets targets;
    const auto loops = loopDevices();
    if (source.block) {
        addDeviceFamily(source.rdev, targets);
        // A loop device is its backing file too.
        for (const auto& loop : loops) {
            if (loop.device == source.rdev) {
                targets.files.push_back(loop.backing);
            }
        }
    } else {
        targets.files.push_back(source);
    }
    for (const auto& loop : loops) {
        const bool backedBySource =
            std::any_of(targets.files.begin(), targets.files.end(),
                        [&](const SourceIdentity& f) { return f == loop.backing; });
        // If the image is attached to /dev/loop3, loop3 and its partitions join the devices, with
        // the reason that hostPath is also attached to /dev/loop3.
        if (backedBySource && loop.device != source.rdev) {
            addDeviceFamily(loop.device, targets);
            targets.reasons.push_back(hostPath + " is also attached to " + loop.name);
        }
    }
    return targets;
}

// Gives for example "process 1234 (bash)"; the name in brackets is left out when comm cannot be
// read.
std::string processName(const std::string& pid) {
    const std::string comm = firstLine("/proc/" + pid + "/comm");
    return "process " + pid + (comm.empty() ? std::string() : " (" + comm + ")");
}

// The access mode an open file was opened with, from its fdinfo.
bool openForWriting(const std::string& pid, const std::string& fd) {
    std::ifstream in("/proc/" + pid + "/fdinfo/" + fd);
    std::string key;
    // Reads key by key, skipping the rest of each line, until the flags line; its value is octal,
    // and the access mode is its O_ACCMODE bits.
    while (in >> key) {
        if (key == "flags:") {
            std::string octal;
            in >> octal;
            const long flags = std::strtol(octal.c_str(), nullptr, 8);
            return (flags & O_ACCMODE) != O_RDONLY;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return true; // unknown: count it
}

// Reports each mount in one process's table whose absolute source is one of the targets, and names
// the process when the table belongs to another mount namespace.
void findMounts(const std::string& pid, bool ownNamespace, const Targets& targets,
                const std::string& hostPath, std::vector<std::string>& found) {
    std::ifstream in("/proc/" + pid + "/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, devno, root, point;
        head >> id >> parent >> devno >> root >> point;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source;
        tail >> type >> source;
        source = unescapeMountField(source);
        if (source.empty() || source[0] != '/') {
            continue;
        }
        // Resolved inside that process's own view of the file systems.
        struct stat st {};
        const std::string seen = ownNamespace ? source : "/proc/" + pid + "/root" + source;
        if (::stat(seen.c_str(), &st) != 0 || !targets.holds(st)) {
            continue;
        }
        found.push_back(hostPath + " is mounted at " + unescapeMountField(point) +
                        (ownNamespace ? std::string()
                                      : " in another mount namespace (" + processName(pid) + ")"));
    }
}

} // namespace

// Lists why the source is busy elsewhere: loop attachments from targetsOf, then at most one "open
// for writing" line per process, then the mounts of each mount namespace. This process's own
// descriptors are not counted.
std::vector<std::string> otherWriters(const SourceIdentity& source, const std::string& hostPath) {
    const Targets targets = targetsOf(source, hostPath);
    std::vector<std::string> found = targets.reasons;
    const std::string self = std::to_string(::getpid());
    struct stat ownNs {};
    ::stat("/proc/self/ns/mnt", &ownNs);
    // Namespaces are known by the inode of /proc/PID/ns/mnt, and each is read once; the own
    // namespace is read through "self".
    std::set<ino_t> namespacesRead;
    bool ownRead = false;
    for (const auto& pid : entriesOf("/proc")) {
        if (!isNumber(pid)) {
            continue;
        }
        if (pid != self) {
            for (const auto& fd : entriesOf("/proc/" + pid + "/fd")) {
                struct stat st {};
                if (::stat(("/proc/" + pid + "/fd/" + fd).c_str(), &st) == 0 && targets.holds(st) &&
                    openForWriting(pid, fd)) {
                    found.push_back(hostPath + " is open for writing in " + processName(pid));
                    // One writing descriptor is enough to name the process.
                    break;
                }
            }
        }
        struct stat ns {};
        // A process whose namespace link cannot be stat'ed, because it is gone or not permitted,
        // is skipped for mounts; its descriptors were already checked.
        if (::stat(("/proc/" + pid + "/ns/mnt").c_str(), &ns) != 0) {
            continue;
        }
        const bool own = ns.st_ino == ownNs.st_ino;
        if (own ? ownRead : !namespacesRead.insert(ns.st_ino).second) {
            continue;
        }
        ownRead = ownRead || own;
        findMounts(own ? "self" : pid, own, targets, hostPath, found);
    }
    // The same mount is often seen from several namespaces that share it.
    std::sort(found.begin(), found.end());
    // Sorting puts equal lines side by side so unique drops the repeats; the result is in text
    // order, not discovery order.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

} // namespace tarnwick::platform::posix
