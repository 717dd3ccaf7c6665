// Container formats through their Debian libraries. Every one is opened for
// reading only: none of these libraries writes safely.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "beside_files.h"
#include "container_libraries.h"
#include "libyal_errors.h"
#include "qcow_header.h"
#include "readers.h"

namespace tarnwick::platform::linux_layer::sources {

namespace {

// The libraries share one error shape: a chain of messages, printed by their
// own backtrace function and freed by their own free function.
template <typename Error, typename Print, typename Free>
std::string takeError(Error*& error, Print print, Free release) {
    // A null error still yields a message, so a caller can always append the result to its own
    // text without checking it.
    if (!error) {
        return "unknown error";
    }
    // The buffer starts zeroed, so it is a terminated C string even when the print call writes
    // nothing into it.
    char text[4096] = {};
    print(error, text, sizeof text);
    // The chain is freed here once printed, so each caller hands over its error pointer and must
    // not free it again.
    release(&error);
    return innermostCause(text);
}

// Each of these four wrappers binds takeError to one library's print and free functions, so error
// paths below can build a message from a library error in one call.
std::string ewfError(libewf_error_t*& e) {
    return takeError(e, ewf().libewf_error_backtrace_sprint, ewf().libewf_error_free);
}
std::string vhdiError(libvhdi_error_t*& e) {
    return takeError(e, vhdi().libvhdi_error_backtrace_sprint, vhdi().libvhdi_error_free);
}
std::string vmdkError(libvmdk_error_t*& e) {
    return takeError(e, vmdk().libvmdk_error_backtrace_sprint, vmdk().libvmdk_error_free);
}
std::string qcowError(libqcow_error_t*& e) {
    return takeError(e, qcow().libqcow_error_backtrace_sprint, qcow().libqcow_error_free);
}

// Owns one opened libewf handle over a whole segment set and serves reads at any offset up to the
// media size fixed at open.
class EwfReader final : public Reader {
public:
    EwfReader(std::string path, libewf_handle_t* handle, std::uint64_t size)
        : path_(std::move(path)), handle_(handle), size_(size) {}
    // The handle was opened by openEwf, so it is closed before it is freed.
    ~EwfReader() override {
        ewf().libewf_handle_close(handle_, nullptr);
        ewf().libewf_handle_free(&handle_, nullptr);
    }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        // A read at or past the end is a zero-byte read, not an error.
        if (offset >= size_) {
            return 0;
        }
        // The request is trimmed to the bytes left: with size 1000, offset 900 and count 4096,
        // only 100 bytes are asked for.
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libewf_error_t* error = nullptr;
        const ssize_t n =
            ewf().libewf_handle_read_random(handle_, buffer, count, off64_t(offset), &error);
        // The library's error is dropped and only errno EIO reaches the caller, as with the other
        // readers below.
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

// Reads go through the first file only; the library reaches the parents through the parent links
// set while opening.
class VhdiReader final : public Reader {
public:
    // files_ holds the child first, then its parents.
    VhdiReader(std::string path, std::vector<libvhdi_file_t*> files, std::uint64_t size, bool vhdx)
        : path_(std::move(path)), files_(std::move(files)), size_(size), vhdx_(vhdx) {}
    ~VhdiReader() override {
        // Every file of the chain, child and parents, is owned here and closed and freed in turn.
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

// One file of a VMDK chain: its handle and, for a renamed monolithic one,
// the pool of its own extent that we gave the library.
struct VmdkDisk {
    // The handle and the pool are owned separately; either may be null, and closeVmdkChain skips a
    // null one.
    libvmdk_handle_t* handle = nullptr;
    libbfio_pool_t* pool = nullptr;
};

// The child first: it reads through its parents.
void closeVmdkChain(std::vector<VmdkDisk>& chain) {
    // An entry whose open failed has a null handle, so a partly built chain is torn down by the
    // same loop.
    for (auto& disk : chain) {
        if (disk.handle) {
            vmdk().libvmdk_handle_close(disk.handle, nullptr);
            vmdk().libvmdk_handle_free(&disk.handle, nullptr);
        }
        if (disk.pool) {
            vmdk().libbfio_pool_free(&disk.pool, nullptr);
        }
    }
    // Emptying the vector leaves no handles behind for a second call, such as a failed open's
    // cleanup followed by nothing more.
    chain.clear();
}

class VmdkReader final : public Reader {
public:
    VmdkReader(std::string path, std::vector<VmdkDisk> chain, std::uint64_t size)
        : path_(std::move(path)), chain_(std::move(chain)), size_(size) {}
    // The reader takes over the chain that openVmdk built, so its destructor frees every disk in
    // it.
    ~VmdkReader() override { closeVmdkChain(chain_); }
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        libvmdk_error_t* error = nullptr;
        // Only the child's handle is read; its parents were attached to it with
        // libvmdk_handle_set_parent_handle.
        const ssize_t n = vmdk().libvmdk_handle_read_buffer_at_offset(
            chain_.front().handle, buffer, count, off64_t(offset), &error);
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
    std::vector<VmdkDisk> chain_;
    std::uint64_t size_;
};

// Debian 12's libqcow reads the whole rest of a request from the backing
// file when the request starts in a cluster the overlay does not hold: the
// overlay's own clusters after it come back as the backing file's bytes.
// Requests are therefore cut at the smallest cluster size in the chain.
class QcowReader final : public Reader {
public:
    QcowReader(std::string path, std::vector<libqcow_file_t*> files, std::uint64_t size,
               std::uint64_t clusterSize)
        : path_(std::move(path)), files_(std::move(files)), size_(size), clusterSize_(clusterSize) {
    }
    ~QcowReader() override {
        for (auto* file : files_) {
            qcow().libqcow_file_close(file, nullptr);
            qcow().libqcow_file_free(&file, nullptr);
        }
    }
    // The loop splits the request at every cluster boundary of the smallest cluster size in the
    // chain, so no piece spans two clusters.
    std::int64_t read(void* buffer, std::size_t count, std::uint64_t offset) override {
        if (offset >= size_) {
            return 0;
        }
        count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
        auto* out = static_cast<char*>(buffer);
        for (std::size_t done = 0; done < count;) {
            const std::uint64_t at = offset + done;
            const std::size_t piece = std::size_t(
                std::min<std::uint64_t>(count - done, clusterSize_ - at % clusterSize_));
            libqcow_error_t* error = nullptr;
            const ssize_t n = qcow().libqcow_file_read_buffer_at_offset(files_.front(), out + done,
                                                                        piece, off64_t(at), &error);
            // A piece that comes back short counts as a failure of the whole request, so bytes
            // already copied are not reported.
            if (n != ssize_t(piece)) {
                qcow().libqcow_error_free(&error);
                errno = EIO;
                return -1;
            }
            done += piece;
        }
        // Reaching here means every piece was read in full, so the trimmed count is the number of
        // bytes read.
        return std::int64_t(count);
    }
    std::uint64_t size() const override { return size_; }
    std::string description() const override { return baseName(path_) + " (QCOW2)"; }

private:
    std::string path_;
    std::vector<libqcow_file_t*> files_;
    std::uint64_t size_;
    std::uint64_t clusterSize_;
};

// What the first 4 KiB and the last 512 bytes of a file suggest it is, by
// the formats' own signatures; each library then confirms its own. Only a
// file that may be a container loads a library.
struct Signatures {
    // More than one flag may be set; detectContainer tries them in a fixed order and takes the
    // first one its library confirms.
    bool ewf = false, vhdi = false, vmdk = false, qcow = false;
};

// A file that cannot be opened yields no signatures at all, and detectContainer then falls through
// to the split and raw checks.
Signatures signaturesOf(const std::string& path, std::uint64_t size) {
    Signatures found;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return found;
    }
    char head[4096] = {}, tail[512] = {};
    // A failed or short read is allowed: the views below cover only the bytes actually read, and a
    // failed read (-1) becomes an empty view.
    const ssize_t headSize = ::pread(fd, head, sizeof head, 0);
    // The tail is read only when the file holds at least 512 bytes, from offset size - 512; a
    // smaller file has an empty tail.
    const ssize_t tailSize =
        size >= sizeof tail ? ::pread(fd, tail, sizeof tail, off_t(size - sizeof tail)) : 0;
    ::close(fd);
    // Clamping a negative read result to 0 keeps the view's length from wrapping to a huge
    // unsigned value.
    const std::string_view start(head, std::size_t(std::max<ssize_t>(headSize, 0)));
    const std::string_view end(tail, std::size_t(std::max<ssize_t>(tailSize, 0)));
    // substr clips at the text's end, so a text shorter than the prefix never matches and no bound
    // check is needed.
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
    // The length is passed explicitly because the signature contains a non-ASCII byte; the
    // comparison is over exactly four bytes.
    found.qcow = startsWith(start, std::string_view("QFI\xfb", 4));
    return found;
}

// True only for a regular file whose VHD footer reads as a type other than fixed; any failure to
// open, stat or parse means false.
bool isSparseVhd(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    std::string reason;
    // The footer is parsed only when fstat succeeds and the file is regular, because && evaluates
    // the lambda last.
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
    // Only a return of 1 counts as confirmed; 0 (not this format) and -1 (an error) both free the
    // error and answer false.
    Error* error = nullptr;
    if (check(path.c_str(), &error) == 1) {
        return true;
    }
    release(&error);
    return false;
}

} // namespace

// Keeps only the last component of the name, split at either slash kind, and puts it in the
// child's folder: a child in folder /img naming C:\\disks\\base.vhd gives /img/base.vhd.
std::string besideChild(const std::string& child, std::string named) {
    const auto cut = named.find_last_of("/\\");
    if (cut != std::string::npos) {
        named = named.substr(cut + 1);
    }
    // An empty name, or a name that would be the folder itself or its parent, gives an empty
    // string, which every caller treats as an unnamed parent or extent.
    if (named.empty() || named == "." || named == "..") {
        return {};
    }
    return folderOf(child) + "/" + named;
}

// The order of checks decides a file with several signatures: EWF first, then VHD/VHDX, VMDK,
// QCOW2, a split raw set, and raw last.
Container detectContainer(const std::string& path) {
    struct stat st {};
    // A path that cannot be stat'ed is also called raw, so the open that follows is what reports
    // the failure.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Container::Raw; // a device is always raw; errors show when it is opened
    }
    // The signature scan comes before any library load, so a plain raw image never loads one.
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
    // Checked only after every container format has been ruled out, so a segment name alone never
    // hides a container signature.
    if (!splitSegments(path).empty()) {
        return Container::SplitRaw;
    }
    return Container::Raw;
}

// On failure `error` always starts with the path, whichever step failed.
std::unique_ptr<Reader> openEwf(const std::string& path, std::string& error) {
    if (!loadEwf(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    // The set is found by its segment naming (.E01, .E02, ...); a file under
    // any other name (an E01 renamed to .img) is opened as a set of one.
    libewf_error_t* e = nullptr;
    std::vector<std::string> segments;
    char** names = nullptr;
    int count = 0;
    // The glob's names are copied into owned strings before the library's list is freed.
    if (ewf().libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) ==
        1) {
        for (int i = 0; i < count; ++i) {
            segments.emplace_back(names[i]);
        }
        ewf().libewf_glob_free(names, count, nullptr);
    } else {
        ewf().libewf_error_free(&e);
    }
    // A failed or empty glob still leaves the given file as the only segment.
    if (segments.empty()) {
        segments.push_back(path);
    }
    // These pointers point into the strings of `segments`, which outlives the open call that reads
    // them.
    std::vector<char*> segmentNames;
    for (auto& segment : segments) {
        std::string reason;
        // The given file is not checked here; only segments found by the glob must pass
        // checkBeside for the given file's folder.
        if (segment != path && !checkBeside(folderOf(path), segment, reason)) {
            error = path + ": its segment file " + baseName(segment) + " cannot be opened (" +
                    reason + ")";
            return nullptr;
        }
        segmentNames.push_back(segment.data());
    }
    libewf_handle_t* handle = nullptr;
    // Until the open succeeds the handle is only freed, not closed; after it both close and free
    // are needed.
    if (ewf().libewf_handle_initialize(&handle, &e) != 1) {
        error = path + ": " + ewfError(e);
        return nullptr;
    }
    const int opened = ewf().libewf_handle_open(handle, segmentNames.data(),
                                                int(segmentNames.size()), LIBEWF_OPEN_READ, &e);
    if (opened != 1) {
        error = path + ": not a readable E01 image (" + ewfError(e) + ")";
        ewf().libewf_handle_free(&handle, nullptr);
        return nullptr;
    }
    size64_t size = 0;
    std::string reason;
    // A media-size failure takes precedence; the corruption check runs only when the size was
    // read.
    if (ewf().libewf_handle_get_media_size(handle, &size, &e) != 1) {
        reason = ewfError(e);
    } else if (ewf().libewf_handle_segment_files_corrupted(handle, &e) == 1) {
        reason = "its segment files are truncated or damaged";
    }
    // Frees whatever error the two checks left, so `e` is not carried into the reader.
    ewf().libewf_error_free(&e);
    if (!reason.empty()) {
        error = path + ": not a readable E01 image (" + reason + ")";
        ewf().libewf_handle_close(handle, nullptr);
        ewf().libewf_handle_free(&handle, nullptr);
        return nullptr;
    }
    // From here the reader owns the handle and closes it when destroyed.
    return std::make_unique<EwfReader>(path, handle, size);
}

namespace {

// Closes every file it holds when openVhdi returns early, so each error path below needs no
// cleanup of its own.
struct VhdiChain {
    std::vector<libvhdi_file_t*> files;
    ~VhdiChain() {
        for (auto* f : files) {
            vhdi().libvhdi_file_close(f, nullptr);
            vhdi().libvhdi_file_free(&f, nullptr);
        }
    }
};

// Returns an opened file or null with `reason`; a file that fails to open is freed here, so the
// caller never sees it.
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

// `depth` is the number of parent disks already followed, so the parent limit counts the whole
// chain and not just this call's part.
std::unique_ptr<Reader> openVhdi(const std::string& path, std::string& error, int depth) {
    // Dynamic and differencing VHDs are read by their own bitmaps
    // (sparse_vhd.cpp); the library serves fixed VHDs and VHDX.
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        struct stat st {};
        std::string notVhd;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const auto footer = readVhdFooter(fd, std::uint64_t(st.st_size), notVhd);
            if (footer && footer->diskType != VhdDiskType::Fixed) {
                // The descriptor is handed on to openSparseVhd along with the parsed footer.
                return openSparseVhd(fd, path, *footer, depth, error);
            }
        }
        ::close(fd);
    }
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
    // The child's type (VHD or VHDX) is recorded so that each parent can be required to match it.
    vhdi().libvhdi_file_get_file_type(child, &fileType, nullptr);
    std::string current = path;
    // Each pass takes the chain's newest file: a non-differencing disk ends the chain, and a
    // differencing one adds its parent and loops again.
    for (int parents = depth;; ++parents) {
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
        // Checked only once a further parent is needed, so a chain of exactly maxParentDisks
        // parents still opens.
        if (parents >= maxParentDisks) {
            error = path + ": more than " + std::to_string(maxParentDisks) + " parent disks";
            return nullptr;
        }
        std::size_t nameSize = 0;
        std::string named;
        // A parent name that cannot be read leaves `named` empty, which besideChild turns into the
        // "not named" error below.
        if (vhdi().libvhdi_file_get_utf8_parent_filename_size(file, &nameSize, &e) == 1 &&
            nameSize > 0) {
            std::vector<char> buffer(nameSize + 1, '\0');
            if (vhdi().libvhdi_file_get_utf8_parent_filename(
                    file, reinterpret_cast<uint8_t*>(buffer.data()), nameSize, &e) == 1) {
                named = buffer.data();
            }
        }
        vhdi().libvhdi_error_free(&e);
        // The parent is looked for beside the file that names it, not at the path stored in that
        // file.
        const std::string parentPath = besideChild(current, named);
        if (parentPath.empty()) {
            error = path + ": a differencing disk whose parent is not named";
            return nullptr;
        }
        // checkBeside runs before the library touches the file, so a parent that fails it is never
        // opened.
        libvhdi_file_t* parent = checkBeside(folderOf(path), parentPath, reason)
                                     ? openVhdiFile(parentPath, reason)
                                     : nullptr;
        if (!parent) {
            error = path + ": its parent disk " + baseName(parentPath) + " cannot be opened (" +
                    reason + ")";
            return nullptr;
        }
        // Pushed before the checks below so that VhdiChain closes it if any of them fails.
        chain.files.push_back(parent);
        // The library would read a VHD parent with its faulty bitmap test.
        int parentType = 0;
        vhdi().libvhdi_file_get_file_type(parent, &parentType, nullptr);
        if (parentType != fileType) {
            error = path + ": " + baseName(parentPath) +
                    " is not its parent disk (a VHDX's parent must be a VHDX)";
            return nullptr;
        }
        // The child names its parent's identifier; where the library reads
        // none (zeros: a VHDX link it cannot parse), the sizes must agree.
        uint8_t expected[16] = {}, actual[16] = {};
        // An all-zero identifier means the library read none; then only the size comparison can
        // reject the parent.
        static constexpr uint8_t unknown[16] = {};
        const bool identified =
            vhdi().libvhdi_file_get_parent_identifier(file, expected, 16, nullptr) == 1 &&
            std::memcmp(expected, unknown, 16) != 0;
        size64_t childSize = 0, parentSize = 0;
        vhdi().libvhdi_file_get_media_size(file, &childSize, nullptr);
        vhdi().libvhdi_file_get_media_size(parent, &parentSize, nullptr);
        // When an identifier was read, a parent whose own identifier cannot be read is rejected as
        // well as one whose identifier differs.
        if (identified && (vhdi().libvhdi_file_get_identifier(parent, actual, 16, nullptr) != 1 ||
                           std::memcmp(expected, actual, 16) != 0)) {
            error = path + ": " + baseName(parentPath) +
                    " is not its parent disk (the identifiers differ)";
            return nullptr;
        }
        // The sizes must agree in every case, whether or not an identifier was compared.
        if (childSize != parentSize) {
            error = path + ": " + baseName(parentPath) +
                    " is not its parent disk (the disk sizes differ)";
            return nullptr;
        }
        // Only after every check passes is the parent attached, so the library never reads through
        // a rejected file.
        if (vhdi().libvhdi_file_set_parent_file(file, parent, &e) != 1) {
            error = path + ": its parent disk " + baseName(parentPath) + " does not fit (" +
                    vhdiError(e) + ")";
            return nullptr;
        }
        // The next pass resolves the grandparent's name beside this parent.
        current = parentPath;
    }
    size64_t size = 0;
    libvhdi_error_t* e = nullptr;
    // The size is the child's, which is the disk as seen through the whole chain.
    if (vhdi().libvhdi_file_get_media_size(child, &size, &e) != 1) {
        error = path + ": " + vhdiError(e);
        return nullptr;
    }
    auto reader = std::make_unique<VhdiReader>(path, std::move(chain.files), size,
                                               fileType == LIBVHDI_FILE_TYPE_VHDX);
    // The chain's vector is emptied after the move, so VhdiChain's destructor does not close the
    // files the reader now owns.
    chain.files.clear();
    return reader;
}

namespace {

// False when the file cannot be opened or holds fewer than four bytes; true only for a file that
// begins with the sparse extent signature.
bool startsWithSparseExtent(const std::string& path) {
    char magic[4] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool read = fd >= 0 && ::pread(fd, magic, sizeof magic, 0) == sizeof magic;
    if (fd >= 0) {
        ::close(fd);
    }
    return read && std::memcmp(magic, "KDMV", 4) == 0;
}

// A libbfio pool holding the one file `path`; null when it cannot be made.
libbfio_pool_t* poolOfOne(const std::string& path) {
    // Built for openVmdkDisk to hand to the library, so a renamed monolithic VMDK is read from its
    // own path rather than the name inside it.
    libbfio_pool_t* pool = nullptr;
    libbfio_handle_t* file = nullptr;
    int entry = 0;
    if (vmdk().libbfio_pool_initialize(&pool, 0, LIBBFIO_POOL_UNLIMITED_NUMBER_OF_OPEN_HANDLES,
                                       nullptr) != 1) {
        return nullptr;
    }
    if (vmdk().libbfio_file_initialize(&file, nullptr) != 1 ||
        vmdk().libbfio_file_set_name(file, path.c_str(), path.size(), nullptr) != 1 ||
        vmdk().libbfio_pool_append_handle(pool, &entry, file, LIBBFIO_OPEN_READ, nullptr) != 1) {
        // The file handle is freed here only on failure; once appended it stays in the pool, which
        // is the only thing returned.
        if (file) {
            vmdk().libbfio_handle_free(&file, nullptr);
        }
        vmdk().libbfio_pool_free(&pool, nullptr);
        return nullptr;
    }
    return pool;
}

} // namespace

namespace {

// One VMDK of a chain opened with its extents; false with `error` (without
// the path) when it cannot be.
bool openVmdkDisk(const std::string& path, VmdkDisk& disk, std::string& error) {
    libvmdk_error_t* e = nullptr;
    // A reference into `disk`, so the handle stored there is what closeVmdkChain later closes,
    // including after a failure further down.
    libvmdk_handle_t*& handle = disk.handle;
    if (vmdk().libvmdk_handle_initialize(&handle, &e) != 1) {
        error = vmdkError(e);
        return false;
    }
    if (vmdk().libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &e) != 1) {
        error = "not a readable VMDK image (" + vmdkError(e) + ")";
        // Freeing through the reference nulls disk.handle, so the chain's cleanup does not close
        // it again.
        vmdk().libvmdk_handle_free(&handle, nullptr);
        return false;
    }
    // The extents are found beside the descriptor, by the last part of the
    // names it gives; each must be a regular file there before the library
    // opens it (a FIFO would stop it for ever).
    const std::string folder = folderOf(path);
    // Set before the extents are opened so that the library looks for them in the descriptor's
    // folder.
    vmdk().libvmdk_handle_set_extent_data_files_path(handle, folder.c_str(), folder.size(),
                                                     nullptr);
    int extents = 0;
    vmdk().libvmdk_handle_get_number_of_extents(handle, &extents, nullptr);
    // A monolithic sparse VMDK carries its descriptor inside, naming itself
    // as its one extent by the name it was made under: renamed, it is still
    // its own extent.
    const bool monolithic = extents == 1 && startsWithSparseExtent(path);
    // A monolithic file is its own extent and is opened through poolOfOne, so its embedded name is
    // not checked.
    for (int i = 0; i < extents && !monolithic; ++i) {
        libvmdk_extent_descriptor_t* extent = nullptr;
        if (vmdk().libvmdk_handle_get_extent_descriptor(handle, i, &extent, nullptr) != 1) {
            // An extent whose descriptor cannot be read is skipped here and left to the open below
            // to report.
            continue;
        }
        int type = 0;
        std::size_t nameSize = 0;
        std::string name;
        vmdk().libvmdk_extent_descriptor_get_type(extent, &type, nullptr);
        // Zero extents have no file, and a size of 1 or less is an empty name, so neither is
        // checked.
        if (type != LIBVMDK_EXTENT_TYPE_ZERO &&
            vmdk().libvmdk_extent_descriptor_get_utf8_filename_size(extent, &nameSize, nullptr) ==
                1 &&
            nameSize > 1) {
            std::vector<char> buffer(nameSize + 1, '\0');
            if (vmdk().libvmdk_extent_descriptor_get_utf8_filename(
                    extent, reinterpret_cast<uint8_t*>(buffer.data()), nameSize, nullptr) == 1) {
                name = buffer.data();
            }
        }
        vmdk().libvmdk_extent_descriptor_free(&extent, nullptr);
        if (name.empty()) {
            continue;
        }
        const std::string extentPath = besideChild(path, name);
        std::string reason;
        if (extentPath.empty() || !checkBeside(folder, extentPath, reason)) {
            // The message names the extent by its resolved base name, or by the raw name when
            // besideChild rejected it.
            error = "its extent file " + (extentPath.empty() ? name : baseName(extentPath)) +
                    " cannot be opened (" + (reason.empty() ? "no usable name" : reason) + ")";
            return false;
        }
    }
    // If poolOfOne fails for a monolithic file, the null pool makes the library open the extents
    // by name.
    disk.pool = monolithic ? poolOfOne(path) : nullptr;
    const int opened =
        disk.pool ? vmdk().libvmdk_handle_open_extent_data_files_file_io_pool(handle, disk.pool, &e)
                  : vmdk().libvmdk_handle_open_extent_data_files(handle, &e);
    // The handle stays in `disk` on this failure; the caller's chain cleanup closes and frees it.
    if (opened != 1) {
        error = "the VMDK's extent files cannot be read (" + vmdkError(e) + ")";
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<Reader> openVmdk(const std::string& path, std::string& error) {
    if (!loadVmdk(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    // A snapshot delta names its parent, which is looked for beside it.
    std::vector<VmdkDisk> chain;
    // Every failure after the load goes through this lambda, which frees every disk opened so far
    // and prefixes the path.
    const auto fail = [&](const std::string& message) {
        closeVmdkChain(chain);
        error = path + ": " + message;
        return nullptr;
    };
    std::string current = path;
    // Each pass opens one file of the chain, links it under the previous one when depth > 0, then
    // reads its parent's name to decide whether to go on.
    for (int depth = 0;; ++depth) {
        std::string reason;
        // The entry is added before opening so that a failed open's handle is freed with the rest
        // of the chain.
        chain.emplace_back();
        // The first file is taken as given; each parent must pass checkBeside against the first
        // file's folder.
        if (depth > 0 && !checkBeside(folderOf(path), current, reason)) {
            return fail("its parent disk " + baseName(current) + " cannot be opened (" + reason +
                        ")");
        }
        if (!openVmdkDisk(current, chain.back(), reason)) {
            return fail(depth == 0 ? reason
                                   : "its parent disk " + baseName(current) +
                                         " cannot be opened (" + reason + ")");
        }
        libvmdk_error_t* e = nullptr;
        if (depth > 0) {
            std::uint32_t expected = 0, actual = 0;
            // The child records its parent's content identifier, which must equal the identifier
            // the opened parent reports.
            vmdk().libvmdk_handle_get_parent_content_identifier(chain[chain.size() - 2].handle,
                                                                &expected, nullptr);
            vmdk().libvmdk_handle_get_content_identifier(chain.back().handle, &actual, nullptr);
            if (expected != actual) {
                return fail(baseName(current) +
                            " is not its parent disk (the content identifiers differ)");
            }
            if (vmdk().libvmdk_handle_set_parent_handle(chain[chain.size() - 2].handle,
                                                        chain.back().handle, &e) != 1) {
                return fail("its parent disk " + baseName(current) + " does not fit (" +
                            vmdkError(e) + ")");
            }
        }
        std::size_t nameSize = 0;
        // A failed query or a size of 1 or less means no parent name, which ends the chain.
        if (vmdk().libvmdk_handle_get_utf8_parent_filename_size(chain.back().handle, &nameSize,
                                                                &e) != 1 ||
            nameSize <= 1) {
            vmdk().libvmdk_error_free(&e);
            break;
        }
        // Checked only when another parent is named, so a chain of maxParentDisks parents still
        // opens.
        if (depth >= maxParentDisks) {
            return fail("more than " + std::to_string(maxParentDisks) + " parent disks");
        }
        std::vector<char> name(nameSize + 1, '\0');
        if (vmdk().libvmdk_handle_get_utf8_parent_filename(
                chain.back().handle, reinterpret_cast<uint8_t*>(name.data()), nameSize, &e) != 1) {
            return fail(vmdkError(e));
        }
        // Resolved beside the file that names it; an unusable name gives the empty string handled
        // just below.
        current = besideChild(current, name.data());
        if (current.empty()) {
            return fail("a snapshot delta whose parent is not named");
        }
    }
    size64_t size = 0;
    libvmdk_error_t* e = nullptr;
    // The size is read from the first file, the child at the head of the chain.
    if (vmdk().libvmdk_handle_get_media_size(chain.front().handle, &size, &e) != 1) {
        return fail("the VMDK's extent files cannot be read (" + vmdkError(e) + ")");
    }
    auto reader = std::make_unique<VmdkReader>(path, std::move(chain), size);
    return reader;
}

std::unique_ptr<Reader> openQcow(const std::string& path, std::string& error) {
    if (!loadQcow(error)) {
        error = path + ": " + error;
        return nullptr;
    }
    // The overlay comes first, then each backing file in turn; each file is linked under the one
    // before it.
    std::vector<libqcow_file_t*> files;
    // Frees every file pushed so far and prefixes the path; a file opened but not yet pushed is
    // pushed first by the callers below so this frees it too.
    const auto fail = [&](std::string message) {
        for (auto* f : files) {
            qcow().libqcow_file_close(f, nullptr);
            qcow().libqcow_file_free(&f, nullptr);
        }
        error = path + ": " + std::move(message);
        return nullptr;
    };
    std::string current = path;
    // The starting value of 2 MiB only bounds the minimum; each file's own cluster size lowers it.
    std::uint64_t clusterSize = std::uint64_t(1) << 21;
    for (int depth = 0;; ++depth) {
        libqcow_error_t* e = nullptr;
        libqcow_file_t* file = nullptr;
        std::string reason;
        {
            // A backing file must be a regular file beside the overlay.
            std::uint8_t header[qcowHeaderPrefixSize] = {};
            // The overlay itself is opened directly, non-blocking; every backing file goes through
            // openBeside for the overlay's folder.
            const int fd = depth > 0 ? openBeside(folderOf(path), current, reason)
                                     : ::open(current.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const bool read = fd >= 0 && ::pread(fd, header, sizeof header, 0) == sizeof header;
            // openBeside may have set its own reason; otherwise errno from the failed open
            // explains it.
            if (fd < 0 && reason.empty()) {
                reason = std::strerror(errno);
            }
            if (fd >= 0) {
                ::close(fd);
                if (!read) {
                    reason = "its header cannot be read";
                }
            }
            // A header that cannot be read leaves `reason` set and no cluster size, which ends the
            // open with an error.
            const auto cluster = read ? decodeQcowClusterSize(header, reason) : std::nullopt;
            if (!cluster) {
                return fail(depth == 0 ? "not a readable QCOW2 image (" + reason + ")"
                                       : "its backing file " + baseName(current) +
                                             " cannot be opened (" + reason + ")");
            }
            // The smallest cluster size of any file in the chain becomes the cut size for
            // QcowReader's reads.
            clusterSize = std::min(clusterSize, std::uint64_t(*cluster));
        }
        if (qcow().libqcow_file_initialize(&file, &e) != 1) {
            return fail(qcowError(e));
        }
        if (qcow().libqcow_file_open(file, current.c_str(), LIBQCOW_OPEN_READ, &e) != 1) {
            // This file has not been pushed yet, so it is freed here rather than by `fail`.
            qcow().libqcow_file_free(&file, nullptr);
            return fail(depth == 0 ? "not a readable QCOW2 image (" + qcowError(e) + ")"
                                   : "its backing file " + baseName(current) +
                                         " cannot be opened (" + qcowError(e) + ")");
        }
        // The library loops for ever reading past the end of a backing file
        // that is smaller than its overlay (a disk grown after a snapshot).
        size64_t childSize = 0, parentSize = 0;
        // A parent may be larger than its overlay but not smaller; a size that cannot be read on
        // either side also fails.
        if (!files.empty() &&
            (qcow().libqcow_file_get_media_size(files.back(), &childSize, nullptr) != 1 ||
             qcow().libqcow_file_get_media_size(file, &parentSize, nullptr) != 1 ||
             parentSize < childSize)) {
            // Pushed before `fail` so that the lambda closes and frees the file just opened.
            files.push_back(file);
            return fail("its backing file " + baseName(current) + " is smaller than the disk (" +
                        std::to_string(parentSize) + " bytes of " + std::to_string(childSize) +
                        "): a disk grown after a snapshot is not read");
        }
        // The new file becomes the parent of the previous one only after the size check passed.
        if (!files.empty() && qcow().libqcow_file_set_parent_file(files.back(), file, &e) != 1) {
            files.push_back(file);
            return fail("its backing file " + baseName(current) + " does not fit (" + qcowError(e) +
                        ")");
        }
        files.push_back(file);
        std::size_t nameSize = 0;
        // A failed query or a size of 1 or less means no backing file, which ends the chain.
        if (qcow().libqcow_file_get_utf8_backing_filename_size(file, &nameSize, &e) != 1 ||
            nameSize <= 1) {
            qcow().libqcow_error_free(&e);
            break;
        }
        // Checked only when another backing file is named, so a chain of maxParentDisks backing
        // files still opens.
        if (depth >= maxParentDisks) {
            return fail("more than " + std::to_string(maxParentDisks) + " backing files");
        }
        std::vector<char> buffer(nameSize + 1, '\0');
        if (qcow().libqcow_file_get_utf8_backing_filename(
                file, reinterpret_cast<uint8_t*>(buffer.data()), nameSize, &e) != 1) {
            return fail(qcowError(e));
        }
        // The backing file is looked for beside the file that names it; an unusable name gives the
        // empty string handled below.
        const std::string next = besideChild(current, buffer.data());
        if (next.empty()) {
            return fail("a backing file that is not named");
        }
        current = next;
    }
    size64_t size = 0;
    libqcow_error_t* e = nullptr;
    // The size is the overlay's, read through the whole chain of backing files.
    if (qcow().libqcow_file_get_media_size(files.front(), &size, &e) != 1) {
        return fail(qcowError(e));
    }
    // The reader takes over every file of the chain together with the smallest cluster size found.
    return std::make_unique<QcowReader>(path, std::move(files), size, clusterSize);
}

} // namespace tarnwick::platform::linux_layer::sources
