/*
 * Gives read access to one NTFS volume through libntfs-3g, plus one kind of write: removing a
 * named stream. open mounts the source read-only and refuses it unless the root can be opened and
 * listed; it also records the serial, label and whether the device is removable. Path lookups go
 * through two caches guarded by mutex_: up to four recently listed folders with their children
 * keyed by folded name, and a bounded map of other looked-up paths. Reads open the inode and
 * attribute on each call, and deleteStream remounts read-write only for its removal. Library error
 * lines are kept per thread and quoted in mount failure messages.
 */
#include "ntfs_volume.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cached_device.h"
#include "errors.h"
#include "ntfs3g.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::platform::linux_layer {

namespace {

// libntfs-3g reports its reasons through its log; the last error line of the
// current thread becomes part of our message.
thread_local std::string lastLibraryMessage;

// Keeps only error, perror and critical lines. The text is formatted into 512 bytes, so longer
// lines are cut, and trailing newlines, dots and spaces are stripped. A line that ends up empty
// leaves the previous message in place.
int logHandler(const char*, const char*, int, u32 level, void*, const char* format, va_list args) {
    if (level & (NTFS_LOG_LEVEL_ERROR | NTFS_LOG_LEVEL_PERROR | NTFS_LOG_LEVEL_CRITICAL)) {
        char text[512];
        const int n = vsnprintf(text, sizeof text, format, args);
        if (n > 0) {
            std::string line(text);
            while (!line.empty() &&
                   (line.back() == '\n' || line.back() == '.' || line.back() == ' ')) {
                line.pop_back();
            }
            if (!line.empty()) {
                lastLibraryMessage = line;
            }
        }
    }
    return 0;
}

// The library has one process-wide handler, which test fixtures also set
// while they build images; ours goes back in before every mount.
void installLogHandler() {
    ntfs_log_set_handler(logHandler);
}

// Turns a volume path into the form libntfs-3g resolves: "\a\b" becomes "/a/b", and an empty path
// becomes "/".
std::string toUtf8Path(const std::u16string& path) {
    std::string out = toUtf8(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out.empty() ? "/" : out;
}

// Names on disk are little-endian UTF-16 units. Each unit is converted on its own, so surrogate
// pairs pass through unchanged.
std::u16string fromNtfsName(const ntfschar* name, int length) {
    std::u16string out(std::size_t(length), u'\0');
    for (int i = 0; i < length; ++i) {
        out[std::size_t(i)] = char16_t(le16_to_cpu(name[i]));
    }
    return out;
}

// The reverse of fromNtfsName, one unit at a time, for attribute lookups and removal by name.
std::vector<ntfschar> toNtfsName(const std::u16string& name) {
    std::vector<ntfschar> out(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        out[i] = cpu_to_le16(name[i]);
    }
    return out;
}

// Stream inventory of an open inode, straight from its attribute records.
void collectStreams(ntfs_inode* ni, FileStreams& result) {
    // The directory flag is set before the search context is taken, so even when no context can be
    // had the result says whether this is a folder, with no streams listed.
    result.isDirectory = (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
    result.streams.clear();
    ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
    if (!ctx) {
        return;
    }
    // Walks every DATA attribute of the inode, named or not, in the order the lookup returns them.
    while (!ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
        const ATTR_RECORD* a = ctx->attr;
        // With an attribute list a large stream spans several records.
        if (a->non_resident && sle64_to_cpu(a->lowest_vcn) != 0) {
            continue;
        }
        StreamInfo info;
        // A zero name length is the unnamed main data, which is left with an empty name.
        if (a->name_length) {
            const auto* name = reinterpret_cast<const ntfschar*>(reinterpret_cast<const u8*>(a) +
                                                                 le16_to_cpu(a->name_offset));
            info.name = fromNtfsName(name, a->name_length);
        }
        // The size is the logical data size for non-resident streams and the value length for
        // resident ones, not the space allocated.
        info.size = a->non_resident ? std::uint64_t(sle64_to_cpu(a->data_size))
                                    : std::uint64_t(le32_to_cpu(a->value_length));
        result.streams.push_back(std::move(info));
    }
    ntfs_attr_put_search_ctx(ctx);
}

// A child as ntfs_readdir reports it, with its full MFT reference kept until the child's inode is
// opened.
struct DirectoryChild {
    std::u16string name;
    std::uint64_t mref;
};

struct ReaddirContext {
    std::vector<DirectoryChild>* children;
    bool isRoot;
};

// Callback for ntfs_readdir; returning 0 every time lets the walk go on over the whole folder.
int collectChild(void* context, const ntfschar* name, const int nameLength, const int nameType,
                 const s64, const MFT_REF mref, const unsigned) {
    auto* ctx = static_cast<ReaddirContext*>(context);
    if (nameType == FILE_NAME_DOS) {
        return 0; // the short-name twin of an entry listed anyway
    }
    if (MREF(mref) < FILE_first_user) {
        return 0; // metadata files, "." and ".." of the root
    }
    std::u16string childName = fromNtfsName(name, nameLength);
    // Any remaining dot names are dropped, as the platform adds its own.
    if (childName == u"." || childName == u"..") {
        return 0;
    }
    ctx->children->push_back({std::move(childName), std::uint64_t(mref)});
    return 0;
}

// Through the mounted device: the boot sector of a partition or of a volume
// inside an image is not at the host file's start.
DWORD readBootSerial(ntfs_volume* vol) {
    DWORD serial = 0;
    unsigned char sector[0x50] = {};
    // Reads the first 0x50 bytes of the mounted device and takes the four bytes at 0x48 to 0x4B as
    // a little-endian number; a short read leaves the serial at 0.
    if (vol->dev->d_ops->pread(vol->dev, sector, sizeof sector, 0) == s64(sizeof sector)) {
        serial = DWORD(sector[0x48]) | DWORD(sector[0x49]) << 8 | DWORD(sector[0x4A]) << 16 |
                 DWORD(sector[0x4B]) << 24;
    }
    return serial;
}

bool isRemovableDevice(const std::string& devicePath) {
    struct stat st {};
    // Only block devices can be removable; regular files and stat failures answer false.
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return false;
    }
    // /sys/dev/block/MAJ:MIN is the partition or disk; the flag sits on the disk.
    const std::string base = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev));
    // The first removable file that can be read decides, and '1' means removable. If the device's
    // own file cannot be read, the one in the parent directory is tried.
    for (const char* candidate : {"/removable", "/../removable"}) {
        const int fd = ::open((base + candidate).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char c = '0';
            const bool ok = ::read(fd, &c, 1) == 1;
            ::close(fd);
            if (ok) {
                return c == '1';
            }
        }
    }
    return false;
}

// Builds the text shown when a mount fails. ENOENT, EACCES and EPERM always get a fixed reason.
// Otherwise the library's last logged line is used, or strerror when the library logged nothing.
std::string describeMountFailure(const std::string& path, int err) {
    std::string reason = lastLibraryMessage;
    if (err == ENOENT) {
        reason = "No such file or directory";
    } else if (err == EACCES || err == EPERM) {
        reason = "Permission denied";
    } else if (reason.empty()) {
        reason = std::strerror(err);
    }
    // EINVAL, or a reason that mentions a signature or boot sector, is worded as not an NTFS
    // volume; everything else is worded as cannot be opened.
    if (err == EINVAL || reason.find("signature") != std::string::npos ||
        reason.find("boot sector") != std::string::npos) {
        return path + ": not an NTFS volume (" + reason + ")";
    }
    return path + ": cannot be opened as an NTFS volume (" + reason + ")";
}

} // namespace

// Fills a directory entry. Sizes are 0 for folders; for files the size of the unnamed stream is
// reported, and a file without one shows 0. The short name is always empty, and fileId is the
// record number without its sequence part.
void NtfsVolume::Entry::toFindData(FindData& data) const {
    data.dwFileAttributes = attributes;
    data.ftCreationTime = created;
    data.ftLastWriteTime = written;
    data.ftLastAccessTime = accessed;
    data.nFileSizeHigh = data.nFileSizeLow = 0;
    if (!streams.isDirectory) {
        for (const auto& s : streams.streams) {
            if (s.name.empty()) {
                data.nFileSizeHigh = DWORD(s.size >> 32);
                data.nFileSizeLow = DWORD(s.size & 0xFFFFFFFFu);
            }
        }
    }
    data.cAlternateFileName[0] = 0;
    data.fileId = MREF(mref);
    data.setFileName(name);
}

// Reads everything a listing or lookup needs in one pass, so later calls need not reopen the
// inode.
NtfsVolume::Entry NtfsVolume::readEntry(ntfs_inode* ni, std::u16string name) {
    Entry entry;
    entry.mref = ni->mft_no;
    entry.name = std::move(name);
    collectStreams(ni, entry.streams);
    // The low 16 bits are the attribute bits a directory listing shows; the
    // high ones are NTFS bookkeeping (index present, view index).
    DWORD attributes = le32_to_cpu(ni->flags) & 0xFFFFu;
    if (entry.streams.isDirectory) {
        attributes |= attr::Directory;
    }
    // A file with no attribute bits reports Normal, and a folder always has at least Directory.
    entry.attributes = attributes ? attributes : attr::Normal;
    // The on-disk times are handed to FileTime as raw values.
    entry.created = FileTime::fromValue(std::uint64_t(sle64_to_cpu(ni->creation_time)));
    entry.written = FileTime::fromValue(std::uint64_t(sle64_to_cpu(ni->last_data_change_time)));
    entry.accessed = FileTime::fromValue(std::uint64_t(sle64_to_cpu(ni->last_access_time)));
    return entry;
}

// Opens from a bare host path, with every other source setting left at its default.
std::unique_ptr<NtfsVolume> NtfsVolume::open(const std::string& hostPath, std::string& error) {
    sources::SourceSpec source;
    source.hostPath = hostPath;
    return open(source, error);
}

std::unique_ptr<NtfsVolume> NtfsVolume::open(const sources::SourceSpec& source,
                                             std::string& error) {
    const std::string& hostPath = source.hostPath;
    installLogHandler();
    struct stat st {};
    // The host path is checked before the library sees it, so a missing path gives the host's own
    // reason.
    if (::stat(hostPath.c_str(), &st) != 0) {
        error = hostPath + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = hostPath + ": neither an image file nor a block device";
        return nullptr;
    }
    // Cleared so that a line logged by an earlier mount cannot be read as the reason for this one.
    lastLibraryMessage.clear();
    std::string sourceError;
    ntfs_volume* vol = mountReadOnly(source, sourceError);
    if (!vol) {
        // errno is read right after the failed mount, and a reason from the source layer wins over
        // the described errno.
        error = sourceError.empty() ? describeMountFailure(source.where(), errno) : sourceError;
        return nullptr;
    }
    std::unique_ptr<NtfsVolume> volume(new NtfsVolume(hostPath, vol));
    volume->source_ = source;
    volume->blockDevice_ = S_ISBLK(st.st_mode);
    // removable_ is decided once here; driveType reads it without taking the lock.
    volume->removable_ = volume->blockDevice_ && isRemovableDevice(hostPath);
    volume->serial_ = readBootSerial(vol);
    volume->label_ = vol->vol_name ? fromUtf8(vol->vol_name) : std::u16string();
    // A volume whose root cannot be read is refused whole rather than attached
    // half-working (a truncated image often mounts and then fails here).
    DWORD rootError = 0;
    // The root is opened and closed once as a check, and the list call below also fills the folder
    // cache with the root's children.
    ntfs_inode* root = volume->openInode(u"\\", rootError);
    if (!root) {
        error = source.where() + ": the root folder cannot be read (" +
                (lastLibraryMessage.empty() ? std::string("damaged volume") : lastLibraryMessage) +
                ")";
        return nullptr;
    }
    ntfs_inode_close(root);
    std::vector<FindData> probe;
    if (volume->list(u"\\", probe) != 0) {
        error = source.where() + ": the root folder cannot be listed (" +
                (lastLibraryMessage.empty() ? std::string("damaged volume") : lastLibraryMessage) +
                ")";
        return nullptr;
    }
    return volume;
}

NtfsVolume::NtfsVolume(std::string hostPath, ntfs_volume* vol)
    : hostPath_(std::move(hostPath)), vol_(vol) {}

// vol_ is null after a failed read-only remount in deleteStream; otherwise the read-only mount is
// released here.
NtfsVolume::~NtfsVolume() {
    if (vol_) {
        ntfs_umount(vol_, FALSE);
    }
}

VolumeInformation NtfsVolume::information() {
    std::lock_guard lock(mutex_);
    VolumeInformation info;
    info.volumeName = label_;
    info.serialNumber = serial_;
    info.maxComponentLength = 255;
    // Case preserved, Unicode names, ACLs, sparse files, reparse points,
    // named streams.
    info.fileSystemFlags = 0x2 | 0x4 | 0x8 | 0x40 | 0x80 | 0x40000;
    info.fileSystemName = u"NTFS";
    return info;
}

DriveType NtfsVolume::driveType() {
    return removable_ ? DriveType::Removable : DriveType::Fixed;
}

// Reports geometry from the mounted volume. For example, 4096-byte clusters on 512-byte sectors
// give 8 sectors per cluster, and a sector size of 0 gives 1. Cluster counts are cut to 32 bits,
// and the free count never exceeds the reported total.
DWORD NtfsVolume::diskFreeSpace(DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                                DWORD& freeClusters, DWORD& totalClusters) {
    std::lock_guard lock(mutex_);
    if (!vol_) {
        return error::NotReady;
    }
    bytesPerSector = vol_->sector_size;
    sectorsPerCluster = vol_->sector_size ? vol_->cluster_size / vol_->sector_size : 1;
    totalClusters = DWORD(std::min<std::int64_t>(vol_->nr_clusters, 0xFFFFFFFF));
    // Counting free clusters reads the whole cluster bitmap: done once, when
    // first asked, not at every mount.
    if (freeClusters_ < 0) {
        // A failed count is stored as 0 and is not tried again until deleteStream resets
        // freeClusters_ to -1.
        freeClusters_ = ntfs_volume_get_free_space(vol_) == 0 ? vol_->free_clusters : 0;
    }
    freeClusters = DWORD(std::clamp<std::int64_t>(freeClusters_, 0, totalClusters));
    return 0;
}

// Opens an inode by path: the root by its fixed record, a cached entry by its stored MFT
// reference, and anything else by the library's path walk. The caller closes the inode. With no
// mount it fails with NotReady.
ntfs_inode* NtfsVolume::openInode(const std::u16string& path, DWORD& error) {
    if (!vol_) {
        error = error::NotReady;
        return nullptr;
    }
    ntfs_inode* ni = nullptr;
    if (path == u"\\") {
        ni = ntfs_inode_open(vol_, FILE_root);
    } else {
        if (const Entry* hit = cached(path)) {
            ni = ntfs_inode_open(vol_, MREF(hit->mref));
        } else {
            const std::string utf8 = toUtf8Path(path);
            ni = ntfs_pathname_to_inode(vol_, nullptr, utf8.c_str());
        }
    }
    if (!ni) {
        // The errno from the failed open is mapped here, with ENOENT giving FileNotFound.
        error = errno == ENOENT ? error::FileNotFound : errorFromErrno(errno);
    }
    return ni;
}

// Drops both caches, which invalidates every Entry pointer that cached, remember or lookup handed
// out.
void NtfsVolume::clearCache() {
    folders_.clear();
    others_.clear();
}

// Folds with asciiLower, the same folding FoldedEqual applies, so names equal under FoldedEqual
// always hash alike.
std::size_t NtfsVolume::FoldedHash::operator()(std::u16string_view text) const {
    std::size_t h = 14695981039346656037ull; // FNV-1a over the folded units
    for (char16_t c : text) {
        h = (h ^ asciiLower(c)) * 1099511628211ull;
    }
    return h;
}

// Lengths must be equal; units that match exactly skip folding, and others are compared after
// asciiLower.
bool NtfsVolume::FoldedEqual::operator()(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Looks in the listed folders first, then in others_. For example, "\a\b" looks for "b" in a
// cached listing of "\a", and "\a" looks for "a" in the root's listing. The root itself is looked
// up only in others_.
const NtfsVolume::Entry* NtfsVolume::cached(const std::u16string& path) const {
    const std::u16string_view view(path);
    const auto slash = view.find_last_of(u'\\');
    if (slash != std::u16string_view::npos && view != u"\\") {
        const std::u16string_view parent = slash == 0 ? view.substr(0, 1) : view.substr(0, slash);
        for (const auto& folder : folders_) {
            if (FoldedEqual()(folder.path, parent)) {
                const auto hit = folder.byName.find(view.substr(slash + 1));
                if (hit != folder.byName.end()) {
                    return &hit->second;
                }
                // Folder paths in folders_ differ by more than case, since list drops any folded
                // match before adding, so no later folder can match. A name missing from the
                // listing still gets a look in others_.
                break;
            }
        }
    }
    const auto hit = others_.find(view);
    return hit == others_.end() ? nullptr : &hit->second;
}

// Stores a lookup result under the path as given. At 4096 entries the whole map is cleared rather
// than trimmed, so after the insert it never holds more than 4096.
const NtfsVolume::Entry* NtfsVolume::remember(const std::u16string& path, Entry&& entry) {
    if (others_.size() >= 4096) {
        others_.clear();
    }
    return &(others_.insert_or_assign(path, std::move(entry)).first->second);
}

// Returns a cached Entry, or reads one and caches it; error is set only when a miss cannot be
// opened. The pointer stays valid only until the caches are next cleared or replaced, so callers
// use it under the same lock.
const NtfsVolume::Entry* NtfsVolume::lookup(const std::u16string& path, DWORD& error) {
    if (const Entry* hit = cached(path)) {
        return hit;
    }
    ntfs_inode* ni = openInode(path, error);
    if (!ni) {
        return nullptr;
    }
    const auto slash = path.find_last_of(u'\\');
    // The entry's name is the last path part as the caller spelled it, and the root gets an empty
    // name.
    Entry entry = readEntry(ni, path == u"\\" ? std::u16string() : path.substr(slash + 1));
    ntfs_inode_close(ni);
    return remember(path, std::move(entry));
}

// Lists a folder by appending to entries, and replaces its cached listing with the fresh one.
DWORD NtfsVolume::list(const std::u16string& folder, std::vector<FindData>& entries) {
    std::lock_guard lock(mutex_);
    DWORD err = 0;
    ntfs_inode* dir = openInode(folder, err);
    if (!dir) {
        // A missing folder is reported as a missing path.
        return err == error::FileNotFound ? error::PathNotFound : err;
    }
    if (!(dir->mrec->flags & MFT_RECORD_IS_DIRECTORY)) {
        ntfs_inode_close(dir);
        return error::PathNotFound;
    }
    std::vector<DirectoryChild> children;
    ReaddirContext ctx{&children, folder == u"\\"};
    s64 pos = 0;
    const int rc = ntfs_readdir(dir, &pos, &ctx, collectChild);
    // errno is saved before closing, as the close could change it.
    const int readdirErrno = errno;
    ntfs_inode_close(dir);
    if (rc != 0) {
        return errorFromErrno(readdirErrno);
    }
    // At most four listings are kept, newest at the front. An older listing of the same folder, in
    // any case, is dropped first, then the oldest listing if four remain.
    std::erase_if(folders_, [&](const FolderCache& f) { return FoldedEqual()(f.path, folder); });
    if (folders_.size() >= 4) {
        folders_.pop_back();
    }
    FolderCache& cache = folders_.emplace_front();
    cache.path = folder;
    cache.byName.reserve(children.size());
    entries.reserve(entries.size() + children.size());
    for (auto& child : children) {
        // Each child is opened by the MFT reference from the readdir walk, not by name.
        ntfs_inode* ni = ntfs_inode_open(vol_, MREF(child.mref));
        if (!ni) {
            continue; // a damaged record is left out rather than ending the listing
        }
        // The name is copied because the original moves into the entry while the copy keys the
        // cache.
        std::u16string name = child.name;
        Entry entry = readEntry(ni, std::move(child.name));
        ntfs_inode_close(ni);
        entry.toFindData(entries.emplace_back());
        cache.byName.insert_or_assign(std::move(name), std::move(entry));
    }
    return 0;
}

// err stays 0 on a cache hit, because only a failed open sets it.
DWORD NtfsVolume::stat(const std::u16string& path, FindData& data) {
    std::lock_guard lock(mutex_);
    DWORD err = 0;
    const Entry* entry = lookup(path, err);
    if (entry) {
        entry->toFindData(data);
    }
    return err;
}

// Copies the inventory out, so the caller keeps it after the cache changes.
DWORD NtfsVolume::streams(const std::u16string& path, FileStreams& result) {
    std::lock_guard lock(mutex_);
    DWORD err = 0;
    const Entry* entry = lookup(path, err);
    if (entry) {
        result = entry->streams;
    }
    return err;
}

bool NtfsVolume::resolveStreamName(const FileStreams& streams, const std::u16string& wanted,
                                   std::u16string& actual) {
    // Exact first: NTFS keeps names as written, and two may differ in case only.
    for (const auto& s : streams.streams) {
        if (s.name == wanted) {
            actual = s.name;
            return true;
        }
    }
    // If no exact match exists, the first named stream equal under ASCII case folding wins, in
    // inventory order; the main data's empty name never matches here. For example, with "Zone" and
    // "zone" stored, "zone" finds itself and "ZONE" finds "Zone".
    const std::u16string lower = asciiLower(wanted);
    for (const auto& s : streams.streams) {
        if (!s.name.empty() && asciiLower(s.name) == lower) {
            actual = s.name;
            return true;
        }
    }
    return false;
}

// Reads up to count bytes at offset from the main data (empty stream) or from a named stream
// resolved by resolveStreamName. The inode and attribute are opened and closed on each call.
DWORD NtfsVolume::readStream(const std::u16string& path, const std::u16string& stream,
                             std::uint64_t offset, void* buffer, DWORD count, DWORD& got) {
    std::lock_guard lock(mutex_);
    got = 0;
    DWORD err = 0;
    const Entry* found = lookup(path, err);
    if (!found) {
        return err;
    }
    const Entry& entry = *found;
    std::u16string actual;
    if (stream.empty()) {
        const bool hasMain = std::any_of(entry.streams.streams.begin(), entry.streams.streams.end(),
                                         [](const StreamInfo& s) { return s.name.empty(); });
        if (!hasMain) {
            return error::FileNotFound;
        }
    } else if (!resolveStreamName(entry.streams, stream, actual)) {
        return error::FileNotFound;
    }
    ntfs_inode* ni = ntfs_inode_open(vol_, MREF(entry.mref));
    if (!ni) {
        return errorFromErrno(errno);
    }
    std::vector<ntfschar> name = toNtfsName(actual);
    // Length 0 with AT_UNNAMED means "any name" to ntfs_attr_open; the main
    // data was checked to exist above, so the unnamed one is found first.
    ntfs_attr* na =
        ntfs_attr_open(ni, AT_DATA, actual.empty() ? AT_UNNAMED : name.data(), u32(name.size()));
    if (!na) {
        err = errorFromErrno(errno);
        ntfs_inode_close(ni);
        return err;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    // Repeats partial reads until the count is met, the data ends or the library returns 0; an
    // offset at or past the end returns 0 bytes with no error.
    while (got < count && offset + got < std::uint64_t(na->data_size)) {
        const s64 n = ntfs_attr_pread(na, s64(offset + got), s64(count - got), out + got);
        // A failed read keeps the bytes already read in got and reports ReadFault.
        if (n < 0) {
            err = error::ReadFault;
            break;
        }
        if (n == 0) {
            break;
        }
        got += DWORD(n);
    }
    ntfs_attr_close(na);
    ntfs_inode_close(ni);
    return err;
}

// Removes one named stream from a volume that is otherwise kept read-only. It unmounts, mounts
// read-write, removes the attribute, unmounts, and mounts read-only again whatever happened in
// between.
DWORD NtfsVolume::deleteStream(const std::u16string& path, const std::u16string& stream) {
    std::lock_guard lock(mutex_);
    if (!source_.writable()) {
        return error::WriteProtect; // containers and shadow copies are never written
    }
    if (stream.empty()) {
        return error::AccessDenied; // only named streams are ever removed
    }
    DWORD err = 0;
    const Entry* found = lookup(path, err);
    if (!found) {
        return err;
    }
    const Entry entry = *found; // the cache goes with the remount below
    std::u16string actual;
    // Only an existing named stream can be removed, and its name is first resolved to the stored
    // spelling.
    if (!resolveStreamName(entry.streams, stream, actual) || actual.empty()) {
        return error::FileNotFound;
    }
    if (blockDevice_) {
        unsigned long mountFlags = 0;
        if (ntfs_check_if_mounted(hostPath_.c_str(), &mountFlags) != 0 ||
            (mountFlags & NTFS_MF_MOUNTED)) {
            return error::SharingViolation; // never write under another driver
        }
    }
    // A write-protected host path keeps WriteProtect; any other refusal becomes AccessDenied.
    if (::access(hostPath_.c_str(), W_OK) != 0) {
        return errorFromErrno(errno) == error::WriteProtect ? error::WriteProtect
                                                            : error::AccessDenied;
    }

    // Read-write only for this one removal, then back to read-only.
    installLogHandler();
    // From here on vol_ is null until the final remount and the cache is gone, so only the copied
    // entry is used.
    ntfs_umount(vol_, FALSE);
    vol_ = nullptr;
    clearCache();
    std::string sourceError;
    ntfs_volume* rw = mountReadWrite(source_, sourceError);
    if (!rw) {
        err = errorFromErrno(errno);
        // A read-write mount failure whose errno maps to InvalidParameter or ReadFault is reported
        // as AccessDenied.
        if (err == error::InvalidParameter || err == error::ReadFault) {
            err = error::AccessDenied;
        }
    } else {
        ntfs_inode* ni = ntfs_inode_open(rw, MREF(entry.mref));
        if (!ni) {
            err = errorFromErrno(errno);
        } else {
            std::vector<ntfschar> name = toNtfsName(actual);
            if (ntfs_attr_remove(ni, AT_DATA, name.data(), u32(name.size())) != 0) {
                err = errorFromErrno(errno);
            }
            // The first failure wins: later close and unmount errors are kept only if nothing
            // failed before them.
            if (ntfs_inode_close(ni) != 0 && err == 0) {
                err = errorFromErrno(errno);
            }
        }
        if (ntfs_umount(rw, FALSE) != 0 && err == 0) {
            err = errorFromErrno(errno);
        }
    }
    // The read-only mount is retried even after a failure, and the free-space count is reset so
    // the next query counts again.
    vol_ = mountReadOnly(source_, sourceError);
    freeClusters_ = -1;
    // If this remount fails, openInode and diskFreeSpace answer NotReady from then on; NotReady is
    // returned here only when the removal itself succeeded.
    if (!vol_ && err == 0) {
        err = error::NotReady;
    }
    return err;
}

} // namespace tarnwick::platform::linux_layer
