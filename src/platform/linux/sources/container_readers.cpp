// Container formats through their Debian libraries. Every one is opened for
// reading only: none of these libraries writes safely.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "container_libraries.h"
#include "readers.h"

namespace tarnwick::platform::linux_layer::sources {

namespace {

// The libraries share one error shape: a chain of messages, printed by their
// own sprint function and freed by their own free function.
template <typename Error, typename Print, typename Free>
std::string takeError(Error*& error, Print print, Free release) {
    if (!error) {
        return "unknown error";
    }
    char text[1024] = {};
    print(error, text, sizeof text);
    release(&error);
    std::string out(text);
    // The first line is the outermost call; the innermost cause is last.
    while (!out.empty() && (out.back() == '\n' || out.back() == '.')) {
        out.pop_back();
    }
    const auto lastLine = out.find_last_of('\n');
    if (lastLine != std::string::npos) {
        out = out.substr(lastLine + 1);
    }
    return out;
}

std::string ewfError(libewf_error_t*& e) {
    return takeError(e, ewf().libewf_error_sprint, ewf().libewf_error_free);
}
std::string vhdiError(libvhdi_error_t*& e) {
    return takeError(e, vhdi().libvhdi_error_sprint, vhdi().libvhdi_error_free);
}
std::string vmdkError(libvmdk_error_t*& e) {
    return takeError(e, vmdk().libvmdk_error_sprint, vmdk().libvmdk_error_free);
}
std::string qcowError(libqcow_error_t*& e) {
    return takeError(e, qcow().libqcow_error_sprint, qcow().libqcow_error_free);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A parent named in a differencing disk: Windows or relative paths are
// looked for beside the child, by their last part only, so a name in the
// image cannot point the program anywhere else on the host.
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

constexpr int maxParents = 16;

class EwfReader final : public Reader {
public:
    EwfReader(std::string path, libewf_handle_t* handle, std::uint64_t size)
        : path_(std::move(path)), handle_(handle), size_(size) {}
    ~EwfReader() override {
        ewf().libewf_handle_close(handle_, nullptr);
        ewf().libewf_handle_free(&handle_, nullptr);
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libewf_error_t* error = nullptr;
        const ssize_t n =
            ewf().libewf_handle_read_random(handle_, buffer, count, off64_t(offset), &error);
        if (n < 0) {
            ewf().libewf_error_free(&error);
            errno = EIO;
            return -1;
        }
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override { return baseName(path_) + " (E01)"; }

private:
    std::string path_;
    libewf_handle_t* handle_;
    std::uint64_t size_;
};

class VhdiReader final : public Reader {
public:
    // files_ holds the child first, then its parents.
    VhdiReader(std::string path, std::vector<libvhdi_file_t*> files, std::uint64_t size, bool vhdx)
        : path_(std::move(path)), files_(std::move(files)), size_(size), vhdx_(vhdx) {}
    ~VhdiReader() override {
        for (auto* file : files_) {
            vhdi().libvhdi_file_close(file, nullptr);
            vhdi().libvhdi_file_free(&file, nullptr);
        }
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libvhdi_error_t* error = nullptr;
        const ssize_t n = vhdi().libvhdi_file_read_buffer_at_offset(files_.front(), buffer, count,
                                                                    off64_t(offset), &error);
        if (n < 0) {
            vhdi().libvhdi_error_free(&error);
            errno = EIO;
            return -1;
        }
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override {
        return baseName(path_) + (vhdx_ ? " (VHDX)" : " (VHD)");
    }

private:
    std::string path_;
    std::vector<libvhdi_file_t*> files_;
    std::uint64_t size_;
    bool vhdx_;
};

class VmdkReader final : public Reader {
public:
    VmdkReader(std::string path, libvmdk_handle_t* handle, std::uint64_t size)
        : path_(std::move(path)), handle_(handle), size_(size) {}
    ~VmdkReader() override {
        vmdk().libvmdk_handle_close(handle_, nullptr);
        vmdk().libvmdk_handle_free(&handle_, nullptr);
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libvmdk_error_t* error = nullptr;
        const ssize_t n = vmdk().libvmdk_handle_read_buffer_at_offset(handle_, buffer, count,
                                                                      off64_t(offset), &error);
        if (n < 0) {
            vmdk().libvmdk_error_free(&error);
            errno = EIO;
            return -1;
        }
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override { return baseName(path_) + " (VMDK)"; }

private:
    std::string path_;
    libvmdk_handle_t* handle_;
    std::uint64_t size_;
};

class QcowReader final : public Reader {
public:
    QcowReader(std::string path, std::vector<libqcow_file_t*> files, std::uint64_t size)
        : path_(std::move(path)), files_(std::move(files)), size_(size) {}
    ~QcowReader() override {
        for (auto* file : files_) {
            qcow().libqcow_file_close(file, nullptr);
            qcow().libqcow_file_free(&file, nullptr);
        }
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libqcow_error_t* error = nullptr;
        const ssize_t n = qcow().libqcow_file_read_buffer_at_offset(files_.front(), buffer, count,
                                                                    off64_t(offset), &error);
        if (n < 0) {
            qcow().libqcow_error_free(&error);
            errno = EIO;
            return -1;
        }
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override { return baseName(path_) + " (QCOW2)"; }

private:
    std::string path_;
    std::vector<libqcow_file_t*> files_;
    std::uint64_t size_;
};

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
    if (maybe.vhdi && (!loadVhdi(missing) || confirmed(vhdi().libvhdi_check_file_signature,
                                                       vhdi().libvhdi_error_free, path))) {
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

std::unique_ptr<Reader> openEwf(const std::string& path, std::string& error) {
    if (!loadEwf(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    libewf_error_t* e = nullptr;
    char** names = nullptr;
    int count = 0;
    if (ewf().libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) !=
        1) {
        error = path + ": the E01 segment files cannot be found (" + ewfError(e) + ")";
        return nullptr;
    }
    libewf_handle_t* handle = nullptr;
    if (ewf().libewf_handle_initialize(&handle, &e) != 1) {
        ewf().libewf_glob_free(names, count, nullptr);
        error = path + ": " + ewfError(e);
        return nullptr;
    }
    const int opened = ewf().libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, &e);
    ewf().libewf_glob_free(names, count, nullptr);
    if (opened != 1) {
        error = path + ": not a readable E01 image (" + ewfError(e) + ")";
        ewf().libewf_handle_free(&handle, nullptr);
        return nullptr;
    }
    size64_t size = 0;
    std::string reason;
    if (ewf().libewf_handle_get_media_size(handle, &size, &e) != 1) {
        reason = ewfError(e);
    } else if (ewf().libewf_handle_segment_files_corrupted(handle, &e) == 1) {
        reason = "its segment files are truncated or damaged";
    }
    ewf().libewf_error_free(&e);
    if (!reason.empty()) {
        error = path + ": not a readable E01 image (" + reason + ")";
        ewf().libewf_handle_close(handle, nullptr);
        ewf().libewf_handle_free(&handle, nullptr);
        return nullptr;
    }
    return std::make_unique<EwfReader>(path, handle, size);
}

namespace {

struct VhdiChain {
    std::vector<libvhdi_file_t*> files;
    ~VhdiChain() {
        for (auto* f : files) {
            vhdi().libvhdi_file_close(f, nullptr);
            vhdi().libvhdi_file_free(&f, nullptr);
        }
    }
};

libvhdi_file_t* openVhdiFile(const std::string& path, std::string& reason) {
    libvhdi_error_t* e = nullptr;
    libvhdi_file_t* file = nullptr;
    if (vhdi().libvhdi_file_initialize(&file, &e) != 1) {
        reason = vhdiError(e);
        return nullptr;
    }
    if (vhdi().libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &e) != 1) {
        reason = vhdiError(e);
        vhdi().libvhdi_file_free(&file, nullptr);
        return nullptr;
    }
    return file;
}

} // namespace

std::unique_ptr<Reader> openVhdi(const std::string& path, std::string& error) {
    if (!loadVhdi(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    VhdiChain chain;
    std::string reason;
    libvhdi_file_t* child = openVhdiFile(path, reason);
    if (!child) {
        error = path + ": not a readable VHD/VHDX image (" + reason + ")";
        return nullptr;
    }
    chain.files.push_back(child);
    int fileType = 0;
    vhdi().libvhdi_file_get_file_type(child, &fileType, nullptr);
    std::string current = path;
    for (int depth = 0;; ++depth) {
        libvhdi_file_t* file = chain.files.back();
        libvhdi_error_t* e = nullptr;
        uint32_t diskType = 0;
        if (vhdi().libvhdi_file_get_disk_type(file, &diskType, &e) != 1) {
            error = path + ": " + vhdiError(e);
            return nullptr;
        }
        if (diskType != LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
            break;
        }
        if (depth >= maxParents) {
            error = path + ": more than " + std::to_string(maxParents) + " parent disks";
            return nullptr;
        }
        std::size_t nameSize = 0;
        std::string named;
        if (vhdi().libvhdi_file_get_utf8_parent_filename_size(file, &nameSize, &e) == 1 &&
            nameSize > 0) {
            std::vector<char> buffer(nameSize + 1, '\0');
            if (vhdi().libvhdi_file_get_utf8_parent_filename(
                    file, reinterpret_cast<uint8_t*>(buffer.data()), nameSize, &e) == 1) {
                named = buffer.data();
            }
        }
        vhdi().libvhdi_error_free(&e);
        const std::string parentPath = besideChild(current, named);
        if (parentPath.empty()) {
            error = path + ": a differencing disk whose parent is not named";
            return nullptr;
        }
        libvhdi_file_t* parent = openVhdiFile(parentPath, reason);
        if (!parent) {
            error = path + ": its parent disk " + baseName(parentPath) + " cannot be opened (" +
                    reason + ")";
            return nullptr;
        }
        chain.files.push_back(parent);
        // The child names its parent's identifier; where the library reads
        // none (zeros: a VHDX link it cannot parse), the sizes must agree.
        uint8_t expected[16] = {}, actual[16] = {};
        static constexpr uint8_t unknown[16] = {};
        const bool identified =
            vhdi().libvhdi_file_get_parent_identifier(file, expected, 16, nullptr) == 1 &&
            std::memcmp(expected, unknown, 16) != 0;
        size64_t childSize = 0, parentSize = 0;
        vhdi().libvhdi_file_get_media_size(file, &childSize, nullptr);
        vhdi().libvhdi_file_get_media_size(parent, &parentSize, nullptr);
        if (identified && (vhdi().libvhdi_file_get_identifier(parent, actual, 16, nullptr) != 1 ||
                           std::memcmp(expected, actual, 16) != 0)) {
            error = path + ": " + baseName(parentPath) +
                    " is not its parent disk (the identifiers differ)";
            return nullptr;
        }
        if (childSize != parentSize) {
            error = path + ": " + baseName(parentPath) +
                    " is not its parent disk (the disk sizes differ)";
            return nullptr;
        }
        if (vhdi().libvhdi_file_set_parent_file(file, parent, &e) != 1) {
            error = path + ": its parent disk " + baseName(parentPath) + " does not fit (" +
                    vhdiError(e) + ")";
            return nullptr;
        }
        current = parentPath;
    }
    size64_t size = 0;
    libvhdi_error_t* e = nullptr;
    if (vhdi().libvhdi_file_get_media_size(child, &size, &e) != 1) {
        error = path + ": " + vhdiError(e);
        return nullptr;
    }
    auto reader = std::make_unique<VhdiReader>(path, std::move(chain.files), size,
                                               fileType == LIBVHDI_FILE_TYPE_VHDX);
    chain.files.clear();
    return reader;
}

std::unique_ptr<Reader> openVmdk(const std::string& path, std::string& error) {
    if (!loadVmdk(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    libvmdk_error_t* e = nullptr;
    libvmdk_handle_t* handle = nullptr;
    if (vmdk().libvmdk_handle_initialize(&handle, &e) != 1) {
        error = path + ": " + vmdkError(e);
        return nullptr;
    }
    if (vmdk().libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1) {
        error = path + ": not a readable VMDK image (" + vmdkError(e) + ")";
        vmdk().libvmdk_handle_free(&handle, nullptr);
        return nullptr;
    }
    // The extents are found beside the descriptor, as the descriptor names
    // them; the library does not follow paths out of that folder.
    vmdk().libvmdk_handle_set_extent_data_files_path(handle, folderOf(path).c_str(),
                                                     folderOf(path).size(), nullptr);
    size64_t size = 0;
    if (vmdk().libvmdk_handle_open_extent_data_files(handle, &e) != 1 ||
        vmdk().libvmdk_handle_get_media_size(handle, &size, &e) != 1) {
        error = path + ": the VMDK's extent files cannot be read (" + vmdkError(e) + ")";
        vmdk().libvmdk_handle_close(handle, nullptr);
        vmdk().libvmdk_handle_free(&handle, nullptr);
        return nullptr;
    }
    return std::make_unique<VmdkReader>(path, handle, size);
}

std::unique_ptr<Reader> openQcow(const std::string& path, std::string& error) {
    if (!loadQcow(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    std::vector<libqcow_file_t*> files;
    const auto fail = [&](std::string message) {
        for (auto* f : files) {
            qcow().libqcow_file_close(f, nullptr);
            qcow().libqcow_file_free(&f, nullptr);
        }
        error = path + ": " + std::move(message);
        return nullptr;
    };
    std::string current = path;
    for (int depth = 0;; ++depth) {
        libqcow_error_t* e = nullptr;
        libqcow_file_t* file = nullptr;
        if (qcow().libqcow_file_initialize(&file, &e) != 1) {
            return fail(qcowError(e));
        }
        if (qcow().libqcow_file_open(file, current.c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
            qcow().libqcow_file_free(&file, nullptr);
            return fail(depth == 0 ? "not a readable QCOW2 image (" + qcowError(e) + ")"
                                   : "its backing file " + baseName(current) +
                                         " cannot be opened (" + qcowError(e) + ")");
        }
        if (!files.empty() && qcow().libqcow_file_set_parent_file(files.back(), file, &e) != 1) {
            files.push_back(file);
            return fail("its backing file " + baseName(current) + " does not fit (" + qcowError(e) +
                        ")");
        }
        files.push_back(file);
        std::size_t nameSize = 0;
        if (qcow().libqcow_file_get_utf8_backing_filename_size(file, &nameSize, &e) != 1 ||
            nameSize <= 1) {
            qcow().libqcow_error_free(&e);
            break;
        }
        if (depth >= maxParents) {
            return fail("more than " + std::to_string(maxParents) + " backing files");
        }
        std::vector<char> buffer(nameSize + 1, '\0');
        if (qcow().libqcow_file_get_utf8_backing_filename(
                file, reinterpret_cast<uint8_t*>(buffer.data()), nameSize, &e) != 1) {
            return fail(qcowError(e));
        }
        const std::string next = besideChild(current, buffer.data());
        if (next.empty()) {
            return fail("a backing file that is not named");
        }
        current = next;
    }
    size64_t size = 0;
    libqcow_error_t* e = nullptr;
    if (qcow().libqcow_file_get_media_size(files.front(), &size, &e) != 1) {
        return fail(qcowError(e));
    }
    return std::make_unique<QcowReader>(path, std::move(files), size);
}

} // namespace tarnwick::platform::linux_layer::sources
