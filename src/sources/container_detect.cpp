// SPDX-License-Identifier: GPL-3.0-or-later
// Which container a file is, by content: the formats' own signatures,
// confirmed by their libraries. Every container is opened read-only: none of
// these libraries writes safely.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "beside_files.h"
#include "container_libraries.h"
#include "readers.h"

namespace tarnwick::sources {

namespace {

// What the first 4 KiB and the last 512 bytes of a file suggest it is, by
// the formats' own signatures; each library then confirms its own. Only a
// file that may be a container loads a library.
struct Signatures {
    bool ewf = false, vhdi = false, vmdk = false, qcow = false;
};

Signatures signaturesOf(const std::string& path, std::uint64_t size) {
    Signatures found;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return found;
    }
    char head[4096] = {}, tail[512] = {};
    const ssize_t headSize = ::pread(fd, head, sizeof head, 0);
    const ssize_t tailSize =
        size >= sizeof tail ? ::pread(fd, tail, sizeof tail, off_t(size - sizeof tail)) : 0;
    ::close(fd);
    const std::string_view start(head, std::size_t(std::max<ssize_t>(headSize, 0)));
    const std::string_view end(tail, std::size_t(std::max<ssize_t>(tailSize, 0)));
    const auto startsWith = [](std::string_view text, std::string_view prefix) {
        return text.substr(0, prefix.size()) == prefix;
    };
    // EWF-E01, L01, Ex01 and Lx01 segment files (and the older SMART ones).
    found.ewf = startsWith(start, "EVF") || startsWith(start, "LVF") || startsWith(start, "DVF") ||
                startsWith(start, "LEF");
    // VHDX, dynamic VHD (a copy of the footer first), fixed VHD (the footer
    // last, 511 bytes in old ones).
    found.vhdi = startsWith(start, "vhdxfile") || startsWith(start, "conectix") ||
                 startsWith(end, "conectix") ||
                 (end.size() > 1 && startsWith(end.substr(1), "conectix"));
    // Sparse and ESX extents, or a text descriptor.
    found.vmdk = startsWith(start, "KDMV") || startsWith(start, "COWD") ||
                 start.find("DescriptorFile") != std::string_view::npos ||
                 start.find("createType") != std::string_view::npos;
    found.qcow = startsWith(start, std::string_view("QFI\xfb", 4));
    return found;
}

bool isSparseVhd(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    std::string reason;
    const bool sparse = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && [&] {
        const auto footer = readVhdFooter(fd, std::uint64_t(st.st_size), reason);
        return footer && footer->diskType != VhdDiskType::Fixed;
    }();
    ::close(fd);
    return sparse;
}

// Whether the library takes `path` for its format.
template <typename Error>
bool confirmed(int (*check)(const char*, Error**), void (*release)(Error**),
               const std::string& path) {
    Error* error = nullptr;
    if (check(path.c_str(), &error) == 1) {
        return true;
    }
    release(&error);
    return false;
}

} // namespace

std::string besideChild(const std::string& child, std::string named) {
    const auto cut = named.find_last_of("/\\");
    if (cut != std::string::npos) {
        named = named.substr(cut + 1);
    }
    if (named.empty() || named == "." || named == "..") {
        return {};
    }
    return folderOf(child) + "/" + named;
}

Container detectContainer(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Container::Raw; // a device is always raw; errors show when it is opened
    }
    const Signatures maybe = signaturesOf(path, std::uint64_t(st.st_size));
    // A library that cannot be loaded is taken at the file's word: opening
    // the image then says what is missing.
    std::string missing;
    if (maybe.ewf && (!loadEwf(missing) || confirmed(ewf().libewf_check_file_signature,
                                                     ewf().libewf_error_free, path))) {
        return Container::Ewf;
    }
    // A dynamic or differencing VHD is ours to read: its footer (or the copy
    // first, when the end is cut off) says so without the library.
    if (maybe.vhdi &&
        (isSparseVhd(path) || !loadVhdi(missing) ||
         confirmed(vhdi().libvhdi_check_file_signature, vhdi().libvhdi_error_free, path))) {
        return Container::Vhdx; // VHD or VHDX: told apart when opened
    }
    if (maybe.vmdk && (!loadVmdk(missing) || confirmed(vmdk().libvmdk_check_file_signature,
                                                       vmdk().libvmdk_error_free, path))) {
        return Container::Vmdk;
    }
    if (maybe.qcow && (!loadQcow(missing) || confirmed(qcow().libqcow_check_file_signature,
                                                       qcow().libqcow_error_free, path))) {
        return Container::Qcow;
    }
    if (!splitSegments(path).empty()) {
        return Container::SplitRaw;
    }
    return Container::Raw;
}

} // namespace tarnwick::sources
