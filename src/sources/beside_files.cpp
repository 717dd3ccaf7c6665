// SPDX-License-Identifier: GPL-3.0-or-later
#include "beside_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::sources {

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

namespace {

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

int openBeside(const std::string& folder, const std::string& path, std::string& reason) {
    // stat first: a device or FIFO is never opened at all (opening some
    // devices has effects of its own).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return -1;
    }
    const std::string real = realPath(path);
    const std::string home = realPath(folder);
    if (real.empty() || home.empty() || folderOf(real) != home) {
        reason = "it leads out of the image's folder";
        return -1;
    }
    // O_NONBLOCK: should a FIFO have taken the file's place since the stat,
    // the open returns at once and fstat tells.
    const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        ::close(fd);
        reason = "it changed while it was opened";
        return -1;
    }
    return fd;
}

bool checkBeside(const std::string& folder, const std::string& path, std::string& reason) {
    const int fd = openBeside(folder, path, reason);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace tarnwick::sources
