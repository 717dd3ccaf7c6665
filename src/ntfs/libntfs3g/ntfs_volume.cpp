// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs_volume.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "cached_device.h"
#include "handles.h"
#include "ntfs3g.h"
#include "platform/posix/errors.h"
#include "sources/source_claim.h"
#include "tarnwick/platform/protected_streams.h"
#include "tarnwick/platform/skipped_entries.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::ntfs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

namespace {

// libntfs-3g reports its reasons through its log; the last error line of the
// current thread becomes part of our message.
thread_local std::string lastLibraryMessage;

// Where resolveIndexed() last was on this thread, in the index of that
// generation (0: nowhere yet).
struct IndexCursor {
    std::uint64_t generation = 0;
    std::u16string folder;
    std::uint32_t folderLink = MftIndex::None;
    bool folderAgrees = false;
    std::uint32_t child = MftIndex::None; // its position among the folder's links
};
thread_local IndexCursor indexCursor;
std::atomic<std::uint64_t> indexesBuilt{0};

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

// On-disk fields are copied out byte for byte: an attribute's name may sit at
// an odd offset, and a damaged record may hold flag values no enumerator has.
template <typename T> T load(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::u16string fromNtfsName(const void* name, std::size_t length) {
    std::u16string out(length, u'\0');
    const auto* bytes = static_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = char16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return out;
}

std::vector<ntfschar> toNtfsName(std::u16string_view name) {
    std::vector<ntfschar> out(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        out[i] = cpu_to_le16(name[i]);
    }
    return out;
}

bool isDirectoryRecord(const ntfs_inode* ni) {
    return (le16_to_cpu(load<u16>(&ni->mrec->flags)) & MFT_RECORD_IS_DIRECTORY) != 0;
}

// Whether a folder's own record carries `name` under the folder `parent`.
// A folder has exactly one name; a directory entry that gives it another (a
// damaged or crafted index) would show its whole tree twice, or below itself,
// and a chain of them doubles the walk at every level. The short (DOS) name
// is the twin of the long one, never a name of its own: an entry for it that
// no longer says so is a second name too.
bool folderNamedHere(ntfs_inode* ni, u64 parent, std::u16string_view name) {
    const SearchContext ctx(ntfs_attr_get_search_ctx(ni, nullptr));
    if (!ctx) {
        return false;
    }
    bool named = false;
    while (!named &&
           !ntfs_attr_lookup(AT_FILE_NAME, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get())) {
        const auto* a = reinterpret_cast<const u8*>(ctx->attr);
        if (load<u8>(a + offsetof(ATTR_RECORD, non_resident)) != 0) {
            continue;
        }
        const u32 attrLength = le32_to_cpu(load<le32>(a + offsetof(ATTR_RECORD, length)));
        const u32 valueLength = le32_to_cpu(load<le32>(a + offsetof(ATTR_RECORD, value_length)));
        const u16 valueOffset = le16_to_cpu(load<le16>(a + offsetof(ATTR_RECORD, value_offset)));
        if (valueOffset > attrLength || valueLength > attrLength - valueOffset ||
            valueLength < offsetof(FILE_NAME_ATTR, file_name)) {
            continue;
        }
        const u8* value = a + valueOffset;
        const u8 length = load<u8>(value + offsetof(FILE_NAME_ATTR, file_name_length));
        if (offsetof(FILE_NAME_ATTR, file_name) + 2 * std::size_t(length) > valueLength ||
            load<u8>(value + offsetof(FILE_NAME_ATTR, file_name_type)) == FILE_NAME_DOS) {
            continue;
        }
        const u64 from =
            MREF(le64_to_cpu(load<le64>(value + offsetof(FILE_NAME_ATTR, parent_directory))));
        named = from == parent &&
                fromNtfsName(value + offsetof(FILE_NAME_ATTR, file_name), length) == name;
    }
    return named;
}

// The streams an attribute list names: its $DATA entries that start an
// attribute (a large stream has one entry per record it spans).
std::size_t listedStreams(const u8* list, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t at = 0; at + offsetof(ATTR_LIST_ENTRY, name) <= size;) {
        const u16 length = le16_to_cpu(load<le16>(list + at + offsetof(ATTR_LIST_ENTRY, length)));
        if (length < offsetof(ATTR_LIST_ENTRY, name)) {
            break;
        }
        if (le32_to_cpu(load<le32>(list + at + offsetof(ATTR_LIST_ENTRY, type))) == 0x80u &&
            sle64_to_cpu(load<sle64>(list + at + offsetof(ATTR_LIST_ENTRY, lowest_vcn))) == 0) {
            ++count;
        }
        at += length;
    }
    return count;
}

// Stream inventory of an open inode, straight from its attribute records.
// False when the records cannot be walked to their end.
bool collectStreams(ntfs_inode* ni, FileStreams& result) {
    result.isDirectory = isDirectoryRecord(ni);
    result.streams.clear();
    const SearchContext ctx(ntfs_attr_get_search_ctx(ni, nullptr));
    if (!ctx) {
        return false;
    }
    while (!ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get())) {
        const auto* a = reinterpret_cast<const u8*>(ctx->attr);
        const bool nonResident = load<u8>(a + offsetof(ATTR_RECORD, non_resident)) != 0;
        // With an attribute list a large stream spans several records.
        if (nonResident && sle64_to_cpu(load<sle64>(a + offsetof(ATTR_RECORD, lowest_vcn))) != 0) {
            continue;
        }
        StreamInfo info;
        const u8 nameLength = load<u8>(a + offsetof(ATTR_RECORD, name_length));
        if (nameLength) {
            const u16 nameOffset = le16_to_cpu(load<le16>(a + offsetof(ATTR_RECORD, name_offset)));
            info.name = fromNtfsName(a + nameOffset, nameLength);
        }
        info.size =
            nonResident
                ? std::uint64_t(sle64_to_cpu(load<sle64>(a + offsetof(ATTR_RECORD, data_size))))
                : std::uint64_t(le32_to_cpu(load<le32>(a + offsetof(ATTR_RECORD, value_length))));
        result.streams.push_back(std::move(info));
    }
    bool complete = errno == ENOENT;
    // libntfs-3g ends the search quietly at an attribute list entry whose
    // attribute is not where the entry says: the list itself says how many
    // streams there are.
    if (complete && NInoAttrList(ni) && ni->attr_list &&
        listedStreams(ni->attr_list, std::size_t(ni->attr_list_size)) != result.streams.size()) {
        errno = EIO;
        complete = false;
    }
    return complete;
}

struct DirectoryChild {
    std::u16string name;
    std::uint64_t mref;
};

struct ReaddirContext {
    std::vector<DirectoryChild>* children;
    std::vector<std::u16string>* unaddressable;
};

int collectChild(void* context, const ntfschar* name, const int nameLength, const int nameType,
                 const s64 pos, const MFT_REF mref, const unsigned) {
    auto* ctx = static_cast<ReaddirContext*>(context);
    if (nameType == FILE_NAME_DOS) {
        return 0; // the short-name twin of an entry listed anyway
    }
    if (pos < 2) {
        return 0; // the "." and ".." the library makes up
    }
    if (MREF(mref) < FILE_first_user) {
        return 0; // metadata files
    }
    std::u16string childName = fromNtfsName(name, std::size_t(std::max(nameLength, 0)));
    if (!isAddressableName(childName)) {
        ctx->unaddressable->push_back(std::move(childName));
        return 0;
    }
    ctx->children->push_back({std::move(childName), std::uint64_t(mref)});
    return 0;
}

std::u16string childPath(const std::u16string& folder, std::u16string_view name) {
    std::u16string path = folder == u"\\" ? std::u16string() : folder;
    path += u'\\';
    path += name;
    return path;
}

const char* unaddressableReason(std::u16string_view name) {
    return name.empty() || name == u"." || name == u".."
               ? "an entry with an empty, \".\" or \"..\" name is left out"
               : "the name holds ':', '\\', '/' or NUL, which a path cannot carry";
}

std::atomic<int> failingReadOnlyMounts{0};
std::atomic<FolderChecks::AheadWhen> checkFoldersAheadWhen{FolderChecks::AheadWhen::Large};
// On unless TARNWICK_MFT_INDEX=0 (for comparing with the folder walk).
std::atomic<bool> mftIndexWanted{[] {
    const char* env = std::getenv("TARNWICK_MFT_INDEX");
    return !env || std::string_view(env) != "0";
}()};

ntfs_volume* mountReadOnly(const sources::SourceSpec& source) {
    if (failingReadOnlyMounts.load() > 0) {
        --failingReadOnlyMounts;
        errno = EIO;
        return nullptr;
    }
    std::string ignored;
    return ntfs::mountReadOnly(source, ignored);
}

// Through the mounted device: the boot sector of a partition or of a volume
// inside an image is not at the host file's start.
// The whole 64-bit serial number, to tell one volume from another.
std::uint64_t readVolumeSerial(ntfs_volume* vol) {
    unsigned char sector[0x50] = {};
    if (vol->dev->d_ops->pread(vol->dev, sector, sizeof sector, 0) != s64(sizeof sector)) {
        return 0;
    }
    return le64_to_cpu(load<le64>(sector + 0x48));
}

std::uint32_t reparseTagOf(ntfs_inode* ni) {
    s64 size = 0;
    void* data = ntfs_attr_readall(ni, AT_REPARSE_POINT, AT_UNNAMED, 0, &size);
    std::uint32_t tag = 0;
    if (data && size >= 4) {
        tag = le32_to_cpu(load<le32>(data));
    }
    free(data);
    return tag;
}

// Frees an inode whose changes could not be written, without trying again.
void discardInode(ntfs_inode* ni) {
    for (s32 i = 0; i < ni->nr_extents; ++i) {
        NInoClearDirty(ni->extent_nis[i]);
    }
    NInoClearDirty(ni);
    NInoAttrListClearDirty(ni);
    ntfs_inode_close(ni);
}

DWORD readBootSerial(ntfs_volume* vol) {
    DWORD serial = 0;
    unsigned char sector[0x50] = {};
    if (vol->dev->d_ops->pread(vol->dev, sector, sizeof sector, 0) == s64(sizeof sector)) {
        serial = DWORD(sector[0x48]) | DWORD(sector[0x49]) << 8 | DWORD(sector[0x4A]) << 16 |
                 DWORD(sector[0x4B]) << 24;
    }
    return serial;
}

bool isRemovableDevice(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return false;
    }
    // /sys/dev/block/MAJ:MIN is the partition or disk; the flag sits on the disk.
    const std::string base = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev));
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

std::string describeMountFailure(const std::string& path, int err) {
    std::string reason = lastLibraryMessage;
    if (err == ENOENT) {
        reason = "No such file or directory";
    } else if (err == EACCES || err == EPERM) {
        reason = "Permission denied";
    } else if (reason.empty()) {
        reason = std::strerror(err);
    }
    if (err == EINVAL || reason.find("signature") != std::string::npos ||
        reason.find("boot sector") != std::string::npos) {
        return path + ": not an NTFS volume (" + reason + ")";
    }
    return path + ": cannot be opened as an NTFS volume (" + reason + ")";
}

} // namespace

DirEntry NtfsVolume::Entry::toDirEntry() const {
    DirEntry out;
    out.name = name;
    out.attributes = attributes;
    out.created = created;
    out.written = written;
    out.accessed = accessed;
    out.fileId = mref;
    if (!streams.isDirectory) {
        for (const auto& s : streams.streams) {
            if (s.name.empty()) {
                out.size = s.size;
            }
        }
    }
    return out;
}

NtfsVolume::Entry NtfsVolume::readEntry(ntfs_inode* ni, std::u16string name) {
    Entry entry;
    entry.mref = MK_MREF(ni->mft_no, le16_to_cpu(ni->mrec->sequence_number));
    entry.name = std::move(name);
    errno = 0;
    if (!collectStreams(ni, entry.streams)) {
        // Typically a damaged attribute list: the streams after the damage
        // are missing, so the file is shown with what was read and named.
        entry.damage = "its streams cannot all be read (" +
                       toUtf8(errorMessage(failureFromErrno(errno ? errno : EIO))) + ")";
    }
    // The low 16 bits are the attribute bits a directory listing shows; the
    // high ones are NTFS bookkeeping (index present, view index).
    DWORD attributes = le32_to_cpu(load<le32>(&ni->flags)) & 0xFFFFu;
    if (entry.streams.isDirectory) {
        attributes |= attr::Directory;
    }
    entry.attributes = attributes ? attributes : attr::Normal;
    entry.created = FileTime::fromValue(std::uint64_t(sle64_to_cpu(ni->creation_time)));
    entry.written = FileTime::fromValue(std::uint64_t(sle64_to_cpu(ni->last_data_change_time)));
    entry.accessed = FileTime::fromValue(std::uint64_t(sle64_to_cpu(ni->last_access_time)));
    return entry;
}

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
    if (::stat(hostPath.c_str(), &st) != 0) {
        error = hostPath + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = hostPath + ": neither an image file nor a block device";
        return nullptr;
    }
    lastLibraryMessage.clear();
    std::string sourceError;
    ntfs_volume* vol = ntfs::mountReadOnly(source, sourceError);
    if (!vol) {
        error = sourceError.empty() ? describeMountFailure(source.where(), errno) : sourceError;
        return nullptr;
    }
    std::unique_ptr<NtfsVolume> volume(new NtfsVolume(hostPath, vol));
    volume->source_ = source;
    volume->blockDevice_ = S_ISBLK(st.st_mode);
    volume->removable_ = volume->blockDevice_ && isRemovableDevice(hostPath);
    volume->serial_ = readBootSerial(vol);
    volume->volumeSerial_ = readVolumeSerial(vol);
    volume->attached_ = SourceIdentity::of(st);
    volume->label_ = vol->vol_name ? fromUtf8(vol->vol_name) : std::u16string();
    if (const MftExtent mft = mftExtent(vol); mft.onVolume < mft.claimed) {
        volume->mftClaim_ = "the $MFT claims " + std::to_string(mft.claimed) +
                            " file records, only " + std::to_string(mft.onVolume) +
                            " of which lie on the volume; those beyond are not read";
    }
    // A volume whose root cannot be listed is refused whole rather than
    // attached half-working (a truncated image often mounts and then fails
    // here).
    // Walked, not indexed: a command on one file should not pay for the
    // index of the whole volume.
    std::vector<DirEntry> probe;
    volume->probing_ = true;
    const DWORD probed = volume->list(u"\\", probe);
    volume->probing_ = false;
    if (probed != 0) {
        error = source.where() + ": the root folder cannot be read (" +
                (lastLibraryMessage.empty() ? std::string("damaged volume") : lastLibraryMessage) +
                ")";
        return nullptr;
    }
    return volume;
}

NtfsVolume::NtfsVolume(std::string hostPath, ntfs_volume* vol)
    : hostPath_(std::move(hostPath)), vol_(vol) {}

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

DWORD NtfsVolume::ensureMounted() {
    if (vol_) {
        return 0;
    }
    installLogHandler();
    vol_ = mountReadOnly(source_);
    if (!vol_) {
        return error::NotReady;
    }
    remountError_.clear();
    return 0;
}

DWORD NtfsVolume::diskFreeSpace(DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                                DWORD& freeClusters, DWORD& totalClusters) {
    std::lock_guard lock(mutex_);
    if (const DWORD err = ensureMounted()) {
        return err;
    }
    bytesPerSector = vol_->sector_size;
    sectorsPerCluster = vol_->sector_size ? vol_->cluster_size / vol_->sector_size : 1;
    totalClusters = DWORD(std::min<std::int64_t>(vol_->nr_clusters, 0xFFFFFFFF));
    // Counting free clusters reads the whole cluster bitmap: done once, when
    // first asked, not at every mount.
    if (freeClusters_ < 0) {
        freeClusters_ = ntfs_volume_get_free_space(vol_) == 0 ? vol_->free_clusters : 0;
    }
    freeClusters = DWORD(std::clamp<std::int64_t>(freeClusters_, 0, totalClusters));
    return 0;
}

bool NtfsVolume::foldedEqual(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) {
        return false;
    }
    // The volume's own upper-case table, as Windows compares names.
    const ntfschar* upcase = vol_ ? vol_->upcase : nullptr;
    const u32 upcaseLength = vol_ ? vol_->upcase_len : 0;
    auto fold = [&](char16_t c) -> char16_t {
        return upcase && c < upcaseLength ? char16_t(le16_to_cpu(upcase[c])) : asciiLower(c);
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

const StreamInfo* NtfsVolume::findStream(const FileStreams& streams,
                                         std::u16string_view wanted) const {
    return matchName(
        streams.streams, wanted,
        [](const StreamInfo& s) -> const std::u16string& { return s.name; },
        [this](std::u16string_view a, std::u16string_view b) {
            return !a.empty() && foldedEqual(a, b);
        });
}

std::uint64_t NtfsVolume::findChild(ntfs_inode* dir, const std::u16string& name, DWORD& error) {
    std::vector<ntfschar> uname = toNtfsName(name);
    errno = 0;
    const u64 exact = ntfs_inode_lookup_by_name(dir, uname.data(), int(uname.size()));
    if (exact != u64(-1)) {
        return MREF(exact);
    }
    // No entry has exactly this name: one that differs in case only will do.
    // A lookup that fails otherwise (a damaged link between index blocks)
    // reads the entries as a listing reads them, so that a file listed is
    // also found.
    const int lookupErrno = errno;
    std::vector<DirectoryChild> children;
    std::vector<std::u16string> unaddressable;
    ReaddirContext ctx{&children, &unaddressable};
    s64 pos = 0;
    if (ntfs_readdir(dir, &pos, &ctx, collectChild) != 0) {
        error = failureFromErrno(lookupErrno != ENOENT ? lookupErrno : errno);
        return 0;
    }
    if (lookupErrno != ENOENT) {
        for (const auto& child : children) {
            if (child.name == name) {
                return MREF(child.mref);
            }
        }
    }
    for (const auto& child : children) {
        if (foldedEqual(child.name, name)) {
            return MREF(child.mref);
        }
    }
    error = error::FileNotFound;
    return 0;
}

ntfs_inode* NtfsVolume::openInode(const std::u16string& path, DWORD& error) {
    if ((error = ensureMounted()) != 0) {
        return nullptr;
    }
    if (const Entry* hit = cached(path)) {
        ntfs_inode* ni = ntfs_inode_open(vol_, MREF(hit->mref));
        if (!ni) {
            error = failureFromErrno(errno);
        }
        return ni;
    }
    Inode ni(ntfs_inode_open(vol_, FILE_root));
    std::size_t start = 1;
    while (ni && start < path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) {
            end = path.size();
        }
        const std::u16string name = path.substr(start, end - start);
        start = end + 1;
        if (!isDirectoryRecord(ni.get())) {
            error = error::PathNotFound;
            return nullptr;
        }
        const std::uint64_t child = findChild(ni.get(), name, error);
        ni.reset();
        if (child == 0) {
            if (error == error::FileNotFound && start < path.size()) {
                error = error::PathNotFound;
            }
            return nullptr;
        }
        ni.reset(ntfs_inode_open(vol_, child));
    }
    if (!ni) {
        error = failureFromErrno(errno);
    }
    return ni.release();
}

void NtfsVolume::clearCache() {
    streamNames_ = {};
    residentStreams_.clear();
    folders_.clear();
    others_.clear();
    folderChecks_.reset(); // its thread reads the index
    index_.reset();
    indexTried_ = false;
}

const MftIndex* NtfsVolume::index(bool build) {
    if (build && !indexTried_ && vol_ && writeDepth_ == 0) {
        indexTried_ = true;
        if (mftIndexWanted) {
            // The thread that checks folders ahead of the walk mounts while
            // the index is built.
            const std::uint64_t records = mftExtent(vol_).onVolume;
            auto checks = std::make_unique<FolderChecks>(source_, checkFoldersAheadWhen, records);
            MftIndex::RecordCopies folders;
            index_ = MftIndex::build(vol_, 0, checks->checksAhead() ? &folders : nullptr);
            indexGeneration_ = ++indexesBuilt;
            if (index_) {
                checks->start(*index_, std::move(folders));
                folderChecks_ = std::move(checks);
            }
        }
    }
    return writeDepth_ == 0 ? index_.get() : nullptr;
}

const MftIndex* NtfsVolume::builtIndex() const {
    return vol_ && writeDepth_ == 0 ? index_.get() : nullptr;
}

bool NtfsVolume::folderAgrees(const MftIndex&, std::uint32_t link) {
    // Made with the index, under the exclusive lock.
    return folderChecks_->agrees(vol_, link, sharedCalls_);
}

bool NtfsVolume::answersFor(const MftIndex& idx, std::uint32_t link) {
    if (idx.hasAttributeList(link)) {
        return false;
    }
    return !idx.isDirectory(link) ||
           folderChecks_->verdict(vol_, link, sharedCalls_) != FolderVerdict::CannotOpen;
}

std::uint32_t NtfsVolume::resolveIndexed(const MftIndex& idx, const std::u16string& path) {
    const auto trusted = [&](std::uint32_t folder) { return folderAgrees(idx, folder); };
    const auto slash = path.find_last_of(u'\\');
    if (slash == std::u16string::npos || slash + 1 == path.size()) {
        return idx.resolve(path, trusted);
    }
    // A scan asks for the files of one folder after another: the folder is
    // resolved once. Each thread keeps its own place: a walk lists the next
    // folder while the files of the last one are asked for.
    IndexCursor& at = indexCursor;
    if (at.generation != indexGeneration_) {
        at = {indexGeneration_, {}, MftIndex::None, false, MftIndex::None};
    }
    const std::u16string_view parent(path.data(), slash == 0 ? 1 : slash);
    if (parent != at.folder) {
        at.folder.assign(parent);
        at.folderLink = idx.resolve(parent, trusted);
        // A verdict, once given, stands for the index's life.
        at.folderAgrees = at.folderLink != MftIndex::None && idx.isDirectory(at.folderLink) &&
                          folderAgrees(idx, at.folderLink);
        at.child = MftIndex::None;
    }
    const std::uint32_t folder = at.folderLink;
    if (!at.folderAgrees) {
        return MftIndex::None;
    }
    // ... and its files are asked for in listing order: the name after the
    // last one found is tried first. It is the one child() would choose when
    // the name before it differs.
    const std::u16string_view name = std::u16string_view(path).substr(slash + 1);
    const auto [begin, end] = idx.children(folder);
    const std::size_t next = at.child == MftIndex::None ? 0 : at.child + 1;
    if (next < std::size_t(end - begin) && idx.name(begin[next]) == name &&
        (next == 0 || idx.name(begin[next - 1]) != name)) {
        at.child = std::uint32_t(next);
        return begin[next];
    }
    std::size_t position = 0;
    const std::uint32_t link = idx.child(folder, name, &position);
    at.child = link == MftIndex::None ? MftIndex::None : std::uint32_t(position);
    return link;
}

DWORD NtfsVolume::listIndexed(const MftIndex& idx, const std::u16string& folder,
                              std::vector<DirEntry>& entries) {
    const std::uint32_t link = resolveIndexed(idx, folder);
    if (link == MftIndex::None || !idx.isDirectory(link) || !folderAgrees(idx, link) ||
        idx.holdsAttributeLists(link)) {
        return error::PathNotFound;
    }
    // Records the index left out (see MftIndex::damaged) never get here: a
    // folder naming one disagrees and is walked, which names it by its path.
    const auto [begin, end] = idx.children(link);
    // A subfolder libntfs-3g cannot open is no row of the walk's, which
    // names it instead.
    for (const std::uint32_t* child = begin; child != end; ++child) {
        if (idx.isDirectory(*child) &&
            folderChecks_->verdict(vol_, *child, sharedCalls_) == FolderVerdict::CannotOpen) {
            return error::PathNotFound;
        }
    }
    entries.reserve(entries.size() + std::size_t(end - begin));
    for (const std::uint32_t* child = begin; child != end; ++child) {
        const std::u16string_view name = idx.name(*child);
        if (!isAddressableName(name)) {
            reportSkippedEntry(volumePath(childPath(folder, name)), unaddressableReason(name));
            continue;
        }
        idx.fill(*child, entries.emplace_back());
    }
    return 0;
}

const NtfsVolume::Entry* NtfsVolume::cached(const std::u16string& path) const {
    const std::u16string_view view(path);
    const auto slash = view.find_last_of(u'\\');
    if (slash != std::u16string_view::npos && view != u"\\") {
        const std::u16string_view parent = slash == 0 ? view.substr(0, 1) : view.substr(0, slash);
        const std::u16string_view name = view.substr(slash + 1);
        for (const auto& folder : folders_) {
            if (folder.path != parent) {
                continue;
            }
            const auto hit = folder.byName.find(name);
            if (hit != folder.byName.end()) {
                return &folder.entries[hit->second];
            }
            return matchName(
                folder.entries, name,
                [](const Entry& e) -> const std::u16string& { return e.name; },
                [this](std::u16string_view a, std::u16string_view b) { return foldedEqual(a, b); });
        }
    }
    const auto hit = others_.find(path);
    return hit == others_.end() ? nullptr : &hit->second;
}

const NtfsVolume::Entry* NtfsVolume::lookup(const std::u16string& path, DWORD& error) {
    if (const DWORD err = ensureMounted()) {
        error = err;
        return nullptr;
    }
    if (const Entry* hit = cached(path)) {
        return hit;
    }
    if (const MftIndex* idx = index(false)) {
        if (const std::uint32_t link = resolveIndexed(*idx, path);
            link != MftIndex::None && answersFor(*idx, link)) {
            DirEntry d;
            idx->fill(link, d);
            indexed_.mref = d.fileId;
            indexed_.name = std::move(d.name);
            indexed_.attributes = d.attributes;
            indexed_.created = d.created;
            indexed_.written = d.written;
            indexed_.accessed = d.accessed;
            idx->fillStreams(link, indexed_.streams);
            return &indexed_;
        }
    }
    const Inode ni(openInode(path, error));
    if (!ni) {
        return nullptr;
    }
    const auto slash = path.find_last_of(u'\\');
    Entry entry = readEntry(ni.get(), path == u"\\" ? std::u16string() : path.substr(slash + 1));
    if (!entry.damage.empty()) {
        reportSkippedEntry(volumePath(path), entry.damage);
    }
    if (others_.size() >= 4096) {
        others_.clear();
    }
    return &(others_.insert_or_assign(path, std::move(entry)).first->second);
}

DWORD NtfsVolume::list(const std::u16string& folder, std::vector<DirEntry>& entries) {
    // Named by every listing of the whole volume, whichever way it is read.
    if (folder == u"\\" && !probing_ && !mftClaim_.empty()) {
        reportSkippedEntry(volumePath(folder), mftClaim_);
    }
    {
        std::shared_lock shared(mutex_);
        if (const MftIndex* idx = builtIndex()) {
            if (listIndexed(*idx, folder, entries) == 0) {
                return 0;
            }
        }
    }
    std::lock_guard lock(mutex_);
    if (ensureMounted() == 0) {
        if (const MftIndex* idx = index(!probing_)) {
            if (listIndexed(*idx, folder, entries) == 0) {
                return 0;
            }
        }
    }
    DWORD err = 0;
    Inode dir(openInode(folder, err));
    if (!dir) {
        return err == error::FileNotFound ? error::PathNotFound : err;
    }
    if (!isDirectoryRecord(dir.get())) {
        return error::PathNotFound;
    }
    std::vector<DirectoryChild> children;
    std::vector<std::u16string> unaddressable;
    ReaddirContext ctx{&children, &unaddressable};
    s64 pos = 0;
    errno = 0;
    const int rc = ntfs_readdir(dir.get(), &pos, &ctx, collectChild);
    const int readdirErrno = errno;
    const u64 folderNo = dir->mft_no;
    dir.reset();
    if (rc != 0) {
        reportSkippedEntry(volumePath(folder),
                           "the folder cannot be listed (" +
                               toUtf8(errorMessage(failureFromErrno(readdirErrno))) + ")");
        return failureFromErrno(readdirErrno);
    }
    for (const auto& name : unaddressable) {
        reportSkippedEntry(volumePath(childPath(folder, name)), unaddressableReason(name));
    }
    // libntfs-3g gives a large folder's entries as its index blocks lie on
    // disk; listings come in name order, as the $MFT index and Windows give.
    if (upcase_.empty() && vol_->upcase) {
        upcase_.resize(vol_->upcase_len);
        for (u32 i = 0; i < vol_->upcase_len; ++i) {
            upcase_[i] = char16_t(le16_to_cpu(vol_->upcase[i]));
        }
    }
    std::stable_sort(children.begin(), children.end(),
                     [&](const DirectoryChild& a, const DirectoryChild& b) {
                         return collateNames(a.name, b.name, upcase_) < 0;
                     });
    std::erase_if(folders_, [&](const Folder& f) { return f.path == folder; });
    if (folders_.size() >= 4) {
        folders_.pop_back();
    }
    Folder& cache = folders_.emplace_front();
    cache.path = folder;
    cache.entries.reserve(children.size());
    for (auto& child : children) {
        const Inode ni(ntfs_inode_open(vol_, MREF(child.mref)));
        if (!ni) {
            reportSkippedEntry(volumePath(childPath(folder, child.name)),
                               "its file record cannot be read (" +
                                   toUtf8(errorMessage(failureFromErrno(errno))) + ")");
            continue;
        }
        if (isDirectoryRecord(ni.get()) && !folderNamedHere(ni.get(), folderNo, child.name)) {
            reportSkippedEntry(volumePath(childPath(folder, child.name)),
                               "a second name for a folder (its record names it elsewhere)");
            continue;
        }
        cache.entries.push_back(readEntry(ni.get(), std::move(child.name)));
        if (!cache.entries.back().damage.empty()) {
            reportSkippedEntry(volumePath(childPath(folder, cache.entries.back().name)),
                               cache.entries.back().damage);
        }
    }
    // Views into the entries, which no longer move.
    cache.byName.reserve(cache.entries.size());
    entries.reserve(entries.size() + cache.entries.size());
    for (std::size_t i = 0; i < cache.entries.size(); ++i) {
        cache.byName.emplace(cache.entries[i].name, i);
        entries.push_back(cache.entries[i].toDirEntry());
    }
    return 0;
}

template <typename Answer>
bool NtfsVolume::answerIndexed(const std::u16string& path, Answer&& answer) {
    std::shared_lock shared(mutex_);
    const MftIndex* idx = builtIndex();
    const std::uint32_t link = idx ? resolveIndexed(*idx, path) : MftIndex::None;
    if (link == MftIndex::None || !answersFor(*idx, link)) {
        return false;
    }
    answer(*idx, link);
    return true;
}

DWORD NtfsVolume::stat(const std::u16string& path, DirEntry& data) {
    if (answerIndexed(path,
                      [&](const MftIndex& idx, std::uint32_t link) { idx.fill(link, data); })) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    DWORD err = 0;
    const Entry* entry = lookup(path, err);
    if (entry) {
        data = entry->toDirEntry();
    }
    return err;
}

DWORD NtfsVolume::streams(const std::u16string& path, FileStreams& result) {
    if (answerIndexed(path, [&](const MftIndex& idx, std::uint32_t link) {
            idx.fillStreams(link, result);
        })) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    DWORD err = 0;
    const Entry* entry = lookup(path, err);
    if (entry) {
        result = entry->streams;
    }
    return err;
}

DWORD NtfsVolume::streamNamed(const std::u16string& path, std::u16string_view name,
                              StreamInfo& found, bool& isDirectory) {
    DWORD err = error::FileNotFound;
    if (answerIndexed(path, [&](const MftIndex& idx, std::uint32_t link) {
            isDirectory = idx.isDirectory(link);
            err = idx.streamNamed(link, name, found) ? 0 : error::FileNotFound;
        })) {
        return err;
    }
    std::lock_guard lock(mutex_);
    err = 0;
    const Entry* entry = lookup(path, err);
    if (!entry) {
        return err;
    }
    isDirectory = entry->streams.isDirectory;
    const StreamInfo* match = nullptr;
    if (const StreamInfo* exact = streamOf(*entry, name); exact && exact->name == name) {
        match = exact;
    } else {
        match = matchName(
            entry->streams.streams, name,
            [](const StreamInfo& s) -> const std::u16string& { return s.name; }, asciiFoldedEqual);
    }
    if (!match || match->name.empty()) {
        return error::FileNotFound;
    }
    found = *match;
    return 0;
}

const StreamInfo* NtfsVolume::streamOf(const Entry& entry, std::u16string_view wanted) {
    const auto& list = entry.streams.streams;
    // A few names are compared faster than hashed.
    if (list.size() < 16) {
        return findStream(entry.streams, wanted);
    }
    StreamNames& names = streamNames_;
    if (names.mref != entry.mref || names.count != list.size()) {
        names.mref = entry.mref;
        names.count = list.size();
        names.index.clear();
        names.index.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            names.index.emplace(list[i].name, i); // the first of equal names, as findStream
        }
    }
    // Checked against the entry itself: a stale map only misses.
    const auto hit = names.index.find(std::u16string(wanted));
    if (hit != names.index.end() && hit->second < list.size() && list[hit->second].name == wanted) {
        return &list[hit->second];
    }
    return findStream(entry.streams, wanted);
}

DWORD NtfsVolume::readStream(const std::u16string& path, const std::u16string& stream,
                             std::uint64_t offset, void* buffer, DWORD count, DWORD& got) {
    std::lock_guard lock(mutex_);
    got = 0;
    DWORD err = 0;
    const Entry* found = lookup(path, err);
    if (!found) {
        return err;
    }
    const StreamInfo* match = streamOf(*found, stream);
    if (!match || match->name.size() != stream.size() || (stream.empty() && !match->name.empty())) {
        return error::FileNotFound;
    }
    const std::u16string actual = match->name;
    if (found->streams.streams.size() >= 16 && !actual.empty()) {
        if (const auto* value = residentStreams_.find(vol_, found->mref, actual)) {
            if (offset < value->size()) {
                got = DWORD(std::min<std::uint64_t>(count, value->size() - offset));
                std::memcpy(buffer, value->data() + offset, got);
            }
            return 0;
        }
    }
    const Inode ni(ntfs_inode_open(vol_, MREF(found->mref)));
    if (!ni) {
        return failureFromErrno(errno);
    }
    std::vector<ntfschar> name = toNtfsName(actual);
    // Length 0 with AT_UNNAMED means "any name" to ntfs_attr_open; the main
    // data was checked to exist above, so the unnamed one is found first.
    const Attribute na(ntfs_attr_open(ni.get(), AT_DATA, actual.empty() ? AT_UNNAMED : name.data(),
                                      u32(name.size())));
    if (!na) {
        return failureFromErrno(errno);
    }
    auto* out = static_cast<unsigned char*>(buffer);
    while (got < count && offset + got < std::uint64_t(na->data_size)) {
        const s64 n = ntfs_attr_pread(na.get(), s64(offset + got), s64(count - got), out + got);
        if (n < 0) {
            err = failureFromErrno(errno);
            break;
        }
        if (n == 0) {
            break;
        }
        got += DWORD(n);
    }
    return err;
}

DWORD NtfsVolume::beginWrites() {
    std::lock_guard lock(mutex_);
    if (writeDepth_ > 0) {
        ++writeDepth_;
        return 0;
    }
    if (!source_.writable()) {
        // Containers, shadow copies and truncated volumes are never written.
        setErrorDetail(source_.where() + " is read-only: " + source_.whyReadOnly());
        return error::WriteProtect;
    }
    if (needsCheck_) {
        setErrorDetail(hostPath_ + ": an earlier write to this volume failed part-way; it is not "
                                   "written again until Windows has checked it");
        return error::VolumeNeedsCheck;
    }
    std::string detail;
    DWORD code = 0;
    claim_ = sources::SourceClaim::take(source_, attached_, detail, code);
    if (!claim_) {
        setErrorDetail(detail);
        return code;
    }
    // Checked before the read-write mount, which writes the volume's log
    // file as it opens it.
    unsigned char serial[8] = {};
    if (::pread(claim_->descriptor(), serial, sizeof serial, off_t(source_.offset + 0x48)) !=
            off_t(sizeof serial) ||
        le64_to_cpu(load<le64>(serial)) != volumeSerial_) {
        claim_.reset();
        setErrorDetail(hostPath_ + " holds another NTFS volume than the one attached (its serial "
                                   "number differs)");
        return error::ChangedSinceScan;
    }
    installLogHandler();
    lastLibraryMessage.clear();
    if (vol_) {
        ntfs_umount(vol_, FALSE);
        vol_ = nullptr;
    }
    clearCache();
    sources::SourceSpec claimed = source_;
    claimed.claimedDescriptor = claim_->descriptor();
    std::string sourceError;
    vol_ = mountReadWrite(claimed, sourceError);
    DWORD refused = 0;
    if (!vol_) {
        const DWORD err = failureFromErrno(errno);
        setErrorDetail(hostPath_ + " cannot be opened for writing" +
                       (!sourceError.empty()         ? " (" + sourceError + ")"
                        : lastLibraryMessage.empty() ? std::string()
                                                     : " (" + lastLibraryMessage + ")"));
        refused =
            err == error::InvalidParameter || err == error::ReadFault ? error::AccessDenied : err;
    } else if (readVolumeSerial(vol_) != volumeSerial_) {
        setErrorDetail(hostPath_ + " holds another NTFS volume than the one attached (its serial "
                                   "number differs)");
        refused = error::ChangedSinceScan;
    } else if (vol_->flags & VOLUME_IS_DIRTY) {
        setErrorDetail(hostPath_ + " is marked for a check (its dirty flag is set); it is not "
                                   "written until Windows has checked it");
        refused = error::VolumeNeedsCheck;
    }
    if (refused != 0) {
        if (vol_) {
            ntfs_umount(vol_, FALSE);
            vol_ = nullptr;
        }
        claim_.reset();
        ensureMounted();
        return refused;
    }
    written_.clear();
    restored_.clear();
    writeDepth_ = 1;
    return 0;
}

DWORD NtfsVolume::endWrites() {
    std::lock_guard lock(mutex_);
    if (writeDepth_ == 0 || --writeDepth_ > 0) {
        return 0;
    }
    installLogHandler();
    clearCache();
    freeClusters_ = -1;
    DWORD result = 0;
    // Written back before anything is called done: a flush that fails
    // leaves the deletes unproven.
    if (vol_ && vol_->dev->d_ops->sync(vol_->dev) != 0) {
        result = error::WriteFault;
        setErrorDetail(hostPath_ + ": writing the changes back to the disk failed (" +
                       std::strerror(errno) + ")");
    }
    if (vol_ && ntfs_umount(vol_, FALSE) != 0 && result == 0) {
        result = error::WriteFault;
        setErrorDetail(hostPath_ + ": closing the volume after writing failed (" +
                       toUtf8(errorMessage(failureFromErrno(errno))) + ")");
    }
    vol_ = nullptr;
    if (ensureMounted() != 0) {
        remountError_ = hostPath_ + " could not be opened read-only again after writing";
        if (result == 0 && !written_.empty()) {
            result = error::DeleteNotVerified;
            setErrorDetail(remountError_ + ": the deletes could not be checked");
        }
    }
    // Proof from the disk itself, read afresh through a new mount while
    // the source is still held: every file shows exactly what its deletes
    // left.
    if (result == 0) {
        for (const WrittenFile& w : written_) {
            const std::uint64_t mref = w.before.reference;
            std::optional<StreamsSeen> now;
            if (const Inode ni{ntfs_inode_open(vol_, MREF(mref))}) {
                StreamsSeen seen;
                seen.reference = MK_MREF(MREF(mref), le16_to_cpu(ni->mrec->sequence_number));
                if (collectStreams(ni.get(), seen.inventory)) {
                    now = std::move(seen);
                }
            }
            if (const DeleteProof proof = proveDelete(w.before, now, w.deleted); !proof) {
                result = error::DeleteNotVerified;
                setErrorDetail(
                    hostPath_ + ": after writing back, file record " + std::to_string(MREF(mref)) +
                    " does not show the streams its deletes left (" + proof.reason + ")");
                break;
            }
        }
    }
    if (result == 0) {
        result = proveRestored(); // ntfs_volume_restore.cpp
    }
    written_.clear();
    restored_.clear();
    claim_.reset();
    return result;
}

DWORD NtfsVolume::streamOwner(const std::u16string& path, StreamOwner& owner) {
    std::lock_guard lock(mutex_);
    DWORD err = 0;
    const Entry* found = lookup(path, err);
    if (!found) {
        return err;
    }
    const std::uint64_t mref = found->mref;
    owner = StreamOwner{};
    owner.systemFile =
        (MREF(mref) < FILE_first_user && MREF(mref) != FILE_root) || underMetadataFolder(path);
    if (found->attributes & attr::ReparsePoint) {
        const Inode ni(ntfs_inode_open(vol_, MREF(mref)));
        if (!ni) {
            return failureFromErrno(errno);
        }
        owner.reparseTag = reparseTagOf(ni.get());
    }
    return 0;
}

DWORD NtfsVolume::markForCheck(DWORD failure) {
    needsCheck_ = true;
    const std::string cause = toUtf8(errorMessage(failure));
    if (vol_ && ntfs_volume_write_flags(vol_, vol_->flags | VOLUME_IS_DIRTY) == 0 &&
        vol_->dev->d_ops->sync(vol_->dev) == 0) {
        setErrorDetail(hostPath_ + ": the delete failed part-way (" + cause +
                       "); the volume was marked to be checked by Windows at its next mount, "
                       "and needs that check");
    } else {
        setErrorDetail(hostPath_ + ": the delete failed part-way (" + cause +
                       ") and the volume could not even be marked for a check: it needs a "
                       "check (chkdsk) before it is used");
    }
    return error::VolumeNeedsCheck;
}

DWORD NtfsVolume::removeStream(const std::u16string& path, const std::u16string& stream,
                               std::uint64_t expectedFile) {
    DWORD err = 0;
    // The cache holds nothing older than the session (beginWrites clears
    // it), and nothing else writes the volume while the session holds it.
    const Entry* found = lookup(path, err);
    if (!found) {
        return err;
    }
    const std::uint64_t mref = found->mref;
    const FileStreams before = found->streams;
    clearCache();
    if (expectedFile != 0 &&
        (MREF(expectedFile) != MREF(mref) ||
         (MSEQNO(expectedFile) != 0 && MSEQNO(expectedFile) != MSEQNO(mref)))) {
        setErrorDetail(toUtf8(volumePath(path)) + " is file record " + std::to_string(MREF(mref)) +
                       "-" + std::to_string(MSEQNO(mref)) + ", not the one the scan listed");
        return error::ChangedSinceScan;
    }
    // Exactly the name given: a stream that differs in case is another
    // stream, and deleting it instead loses data.
    const auto exact = std::find_if(before.streams.begin(), before.streams.end(),
                                    [&](const StreamInfo& s) { return s.name == stream; });
    if (exact == before.streams.end()) {
        if (const StreamInfo* other = findStream(before, stream); other && !other->name.empty()) {
            setErrorDetail("the file has no stream named exactly '" + toUtf8(stream) +
                           "'; it has '" + toUtf8(other->name) + "'");
        }
        return error::FileNotFound;
    }

    Inode opened(ntfs_inode_open(vol_, MREF(mref)));
    if (!opened) {
        return failureFromErrno(errno);
    }
    if (le16_to_cpu(opened->mrec->sequence_number) != MSEQNO(mref)) {
        return error::ChangedSinceScan;
    }
    StreamOwner owner;
    owner.reparseTag = reparseTagOf(opened.get());
    owner.systemFile =
        (MREF(mref) < FILE_first_user && MREF(mref) != FILE_root) || underMetadataFolder(path);
    if (const char* why = protectedStreamReason(stream, owner)) {
        setErrorDetail("the stream " + std::string(why) + "; it is never deleted");
        return error::ProtectedStream;
    }
    std::vector<ntfschar> name = toNtfsName(stream);
    if (ntfs_attr_remove(opened.get(), AT_DATA, name.data(), u32(name.size())) != 0) {
        err = failureFromErrno(errno);
    }
    // Closed by hand: the close writes the record back, and a close that
    // fails must drop the inode's changes instead.
    ntfs_inode* const ni = opened.release();
    if (ntfs_inode_close(ni) != 0) {
        // A close whose write-back fails keeps the inode; its changes are
        // dropped (the volume is marked for a check below) so that it goes.
        if (err == 0) {
            err = failureFromErrno(errno);
        }
        discardInode(ni);
    }
    if (err != 0) {
        // Clusters may be freed in $Bitmap while the record still names
        // them: never leave that unmarked.
        return markForCheck(err == error::ReadFault ? error::WriteFault : err);
    }

    // What the file must show once the session has written it back: the
    // deleted streams gone, every other stream and the main data as they
    // were (proveDelete). endWrites proves it from the disk; the engine
    // reads the file again at once, through this session. A later delete
    // on the same file adds its name to the first one's.
    const auto same = std::find_if(written_.begin(), written_.end(), [&](const WrittenFile& w) {
        return w.before.reference == mref;
    });
    if (same != written_.end()) {
        same->deleted.push_back(stream);
    } else {
        written_.push_back({StreamsSeen{mref, before}, {stream}});
    }
    return 0;
}

DWORD NtfsVolume::deleteStream(const std::u16string& path, const std::u16string& stream,
                               std::uint64_t expectedFile) {
    if (stream.empty() || !std::all_of(stream.begin(), stream.end(), [](char16_t c) {
            return c != u':' && c != u'\\' && c != u'/' && c != 0;
        })) {
        return error::InvalidName; // only named streams are ever removed
    }
    if (const DWORD err = beginWrites()) {
        return err;
    }
    DWORD err = 0;
    {
        std::lock_guard lock(mutex_);
        err = removeStream(path, stream, expectedFile);
    }
    const DWORD ended = endWrites();
    return err != 0 ? err : ended;
}

} // namespace tarnwick::ntfs

namespace tarnwick::ntfs::testing {

void failReadOnlyMounts(int count) {
    ntfs::failingReadOnlyMounts = count;
}

void useMftIndex(bool on) {
    ntfs::mftIndexWanted = on;
}

void checkFoldersAhead(int when) {
    using When = ntfs::FolderChecks::AheadWhen;
    ntfs::checkFoldersAheadWhen = when > 0 ? When::Always : when < 0 ? When::Never : When::Large;
}

} // namespace tarnwick::ntfs::testing
