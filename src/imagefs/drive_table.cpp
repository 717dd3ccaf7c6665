// SPDX-License-Identifier: GPL-3.0-or-later
#include "drive_table.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "host_volume.h"
#include "ntfs/libntfs3g/ntfs_volume.h"
#include "sources/beside_files.h"
#include "sources/readers.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::imagefs {

using namespace tarnwick::platform;
using namespace tarnwick::ntfs;

namespace {

// A device switched read-only refuses the delete's read-write opening.
bool readOnlyDevice(const sources::SourceSpec& spec) {
    // Only block devices are asked; when open or BLKROGET fails the state is unknown and the
    // device counts as not read-only.
    if (!spec.blockDevice) {
        return false;
    }
    const int fd = ::open(spec.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    int readOnly = 0;
    const bool known = fd >= 0 && ::ioctl(fd, BLKROGET, &readOnly) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return known && readOnly != 0;
}

} // namespace

// A function-local static, built on first use; its initialization is thread-safe under C++11.
DriveTable& DriveTable::instance() {
    static DriveTable table;
    return table;
}

AttachResult DriveTable::attach(const std::string& hostPath) {
    AttachResult result;
    char resolved[PATH_MAX];
    // realpath makes relative paths and symlinks resolve to one absolute path, so a source
    // attached twice is found by comparing paths.
    if (!::realpath(hostPath.c_str(), resolved)) {
        result.error = hostPath + ": " + std::strerror(errno);
        return result;
    }
    const std::string absolute(resolved);
    {
        // The lock covers only this check; volumes are opened outside it and the table is locked
        // again before any slot is filled.
        std::lock_guard lock(mutex_);
        // A source already attached gives back all of its letters, starting from C:, and is not
        // opened again.
        for (int i = firstLetter; i < 26; ++i) {
            if (slots_[std::size_t(i)].volume && slots_[std::size_t(i)].info.hostPath == absolute) {
                result.letters.push_back(char16_t(u'A' + i));
            }
        }
        if (!result.letters.empty()) {
            result.ok = true;
            result.letter = result.letters.front();
            return result;
        }
    }
    struct stat st {};
    if (::stat(resolved, &st) != 0) {
        result.error = hostPath + ": " + std::strerror(errno);
        return result;
    }
    std::vector<Slot> opened;
    // A folder becomes a single HostFolder volume.
    if (S_ISDIR(st.st_mode)) {
        Slot slot;
        slot.info.hostPath = absolute;
        slot.info.label = absolute;
        auto host = HostVolume::open(absolute, result.error);
        if (!host) {
            return result;
        }
        slot.info.kind = SourceKind::HostFolder;
        slot.info.fileSystem = host->information().fileSystemName;
        struct statvfs fs {};
        // The access text comes from ST_RDONLY; if statvfs fails, the folder is shown as
        // read-write.
        slot.info.access = ::statvfs(resolved, &fs) == 0 && (fs.f_flag & ST_RDONLY)
                               ? "read-only mount"
                               : "read-write";
        slot.volume = std::move(host);
        opened.push_back(std::move(slot));
    } else {
        // A file or device is surveyed for its volumes, and each one is opened as NTFS.
        const sources::SourceSurvey survey = sources::surveySource(absolute);
        if (!survey.error.empty()) {
            result.error = survey.error;
            return result;
        }
        result.notes = survey.notes;
        std::vector<std::string> failures;
        for (const auto& spec : survey.volumes) {
            std::string error;
            auto ntfs = NtfsVolume::open(spec, error);
            // A volume that fails to open does not stop the others; its error is kept.
            if (!ntfs) {
                failures.push_back(error);
                continue;
            }
            Slot slot;
            slot.info.hostPath = absolute;
            slot.info.label = spec.label();
            // The tail is the label after the source's base name, for example label "disk.img,
            // partition 2" with base "disk.img" gives ", partition 2".
            slot.labelTail = slot.info.label.substr(sources::baseName(absolute).size());
            slot.info.readOnly = !spec.writable();
            // Not writable shows why; a writable device that the kernel reports read-only shows
            // "read-only device"; anything else is writable only for a confirmed delete.
            slot.info.access = slot.info.readOnly     ? "read-only: " + spec.whyReadOnly()
                               : readOnlyDevice(spec) ? "read-only device"
                                                      : "read-only until a confirmed delete";
            slot.info.kind = spec.blockDevice ? SourceKind::NtfsDevice : SourceKind::NtfsImage;
            slot.info.fileSystem = u"NTFS";
            slot.volume = std::move(ntfs);
            opened.push_back(std::move(slot));
        }
        // When no volume opened, all errors are joined with "; " and the notes are dropped because
        // nothing was attached.
        if (opened.empty()) {
            result.error =
                failures.empty() ? absolute + ": no NTFS volume found" : failures.front();
            for (std::size_t i = 1; i < failures.size(); ++i) {
                result.error += "; " + failures[i];
            }
            result.notes.clear();
            return result;
        }
        // When at least one volume opened, the failures of the others are passed on as notes.
        result.notes.insert(result.notes.end(), failures.begin(), failures.end());
    }
    // All letters or none: a source is never left half attached.
    std::lock_guard lock(mutex_);
    std::vector<int> free;
    // Takes the lowest free letters from C: upwards and stops once there is one for each opened
    // volume.
    for (int i = firstLetter; i < 26 && free.size() < opened.size(); ++i) {
        if (!slots_[std::size_t(i)].volume) {
            free.push_back(i);
        }
    }
    // Too few letters: none are used, and the opened volumes are released when opened goes out of
    // scope.
    if (free.size() < opened.size()) {
        result.error = hostPath + ": " + std::to_string(opened.size()) +
                       " drive letters are needed and only " + std::to_string(free.size()) +
                       " are free";
        result.notes.clear();
        return result;
    }
    for (std::size_t k = 0; k < opened.size(); ++k) {
        const char16_t letter = char16_t(u'A' + free[k]);
        opened[k].info.letter = letter;
        // The volume learns its letter as well as the table entry.
        opened[k].volume->setLetter(letter);
        slots_[std::size_t(free[k])] = std::move(opened[k]);
        result.letters.push_back(letter);
    }
    // A new source can share a name with older ones, so every label is worked out again.
    tellSourcesApart();
    // The bump makes the per-thread caches in volume() miss; the release pairs with the acquire
    // load there.
    changes_.fetch_add(1, std::memory_order_release);
    result.ok = true;
    result.letter = result.letters.front();
    return result;
}

// Host folders are skipped both as labels to change and as rivals, and slots with the same host
// path (partitions of one image) never count as a clash.
void DriveTable::tellSourcesApart() {
    const auto folderAndName = [](const std::string& path) {
        const std::string folder = sources::folderOf(path);
        return sources::baseName(folder) + "/" + sources::baseName(path);
    };
    for (auto& slot : slots_) {
        if (!slot.volume || slot.info.kind == SourceKind::HostFolder) {
            continue;
        }
        const std::string& path = slot.info.hostPath;
        bool sameName = false, sameFolderName = false;
        for (const auto& other : slots_) {
            if (!other.volume || other.info.kind == SourceKind::HostFolder ||
                other.info.hostPath == path) {
                continue;
            }
            sameName =
                sameName || sources::baseName(other.info.hostPath) == sources::baseName(path);
            sameFolderName =
                sameFolderName || folderAndName(other.info.hostPath) == folderAndName(path);
        }
        // For /a/x/disk.img and /b/y/disk.img the labels become "x/disk.img" and "y/disk.img"; for
        // /a/x/disk.img and /b/x/disk.img the whole paths are used.
        const std::string name = !sameName         ? sources::baseName(path)
                                 : !sameFolderName ? folderAndName(path)
                                                   : path;
        slot.info.label = name + slot.labelTail;
    }
}

std::shared_ptr<Volume> DriveTable::volume(char16_t letter) {
    // Lower-case letters are mapped to upper case, and anything outside A to Z gives null.
    letter = char16_t(letter >= u'a' && letter <= u'z' ? letter - 32 : letter);
    if (letter < u'A' || letter > u'Z') {
        return nullptr;
    }
    // A walk asks for the same letter file after file, from two threads:
    // each keeps its last answer while the table stays as it was. Weakly, so
    // that a volume taken out of the table is not kept open.
    thread_local struct {
        const DriveTable* table = nullptr;
        std::uint64_t changes = 0;
        char16_t letter = 0;
        std::weak_ptr<Volume> volume;
    } last;
    // A cached answer is used only for the same table, letter and change count, and only while
    // lock() still finds the volume alive.
    if (last.table == this && last.letter == letter &&
        last.changes == changes_.load(std::memory_order_acquire)) {
        if (auto volume = last.volume.lock()) {
            return volume;
        }
    }
    // A shared lock lets both walking threads look up at the same time.
    std::shared_lock lock(mutex_);
    auto volume = slots_[std::size_t(letter - u'A')].volume;
    last.table = this;
    // A relaxed load is enough here because changes_ is only bumped while the exclusive lock is
    // held.
    last.changes = changes_.load(std::memory_order_relaxed);
    last.letter = letter;
    last.volume = volume;
    return volume;
}

// Copies the info of each occupied slot, in letter order.
std::vector<AttachedVolume> DriveTable::volumes() {
    std::shared_lock lock(mutex_);
    std::vector<AttachedVolume> out;
    for (const auto& slot : slots_) {
        if (slot.volume) {
            out.push_back(slot.info);
        }
    }
    return out;
}

void DriveTable::detachAll() {
    std::lock_guard lock(mutex_);
    // Empties every slot; a volume closes once no caller still holds its shared_ptr.
    slots_ = {};
    changes_.fetch_add(1, std::memory_order_release);
}

} // namespace tarnwick::imagefs

namespace tarnwick::platform {

using imagefs::DriveTable;

AttachResult attachSource(const std::string& hostPath) {
    return DriveTable::instance().attach(hostPath);
}

// Mount types are filtered first, then isNtfsMount confirms NTFS before anything is attached.
int attachMountedNtfs() {
    int attached = 0;
    for (const auto& mount : platform::posix::mounts()) {
        const std::string& type = mount.type;
        if (type != "fuse" && type != "fuseblk" && type != "ntfs3" && type != "ntfs" &&
            type.rfind("fuse.", 0) != 0) {
            continue;
        }
        if (!platform::posix::isNtfsMount(mount.point)) {
            continue;
        }
        // The kernel's driver does not show streams: its device is read
        // directly instead (read-only; a delete is refused while mounted).
        const std::string source =
            platform::posix::isKernelNtfs(mount) ? mount.source : mount.point;
        // Sources already in the table are skipped, so the count covers new attachments only.
        bool known = false;
        for (const auto& v : DriveTable::instance().volumes()) {
            known = known || v.hostPath == source;
        }
        if (!known && DriveTable::instance().attach(source).ok) {
            ++attached;
        }
    }
    return attached;
}

std::vector<AttachedVolume> attachedVolumes() {
    return DriveTable::instance().volumes();
}

// A path that already starts with a drive letter is returned with '/' turned into '\\' and is not
// checked against the table.
Path hostToVolumePath(const std::string& hostPath) {
    // Already a volume path ("D:\Users", "d:/Users")?
    if (hostPath.size() >= 2 && hostPath[1] == ':' &&
        ((hostPath[0] >= 'A' && hostPath[0] <= 'Z') ||
         (hostPath[0] >= 'a' && hostPath[0] <= 'z'))) {
        Path path = fromUtf8(hostPath);
        for (auto& c : path) {
            if (c == u'/') {
                c = u'\\';
            }
        }
        return path;
    }
    char resolved[PATH_MAX];
    // A host path that cannot be resolved gives an empty Path.
    if (!::realpath(hostPath.c_str(), resolved)) {
        return {};
    }
    const std::string absolute(resolved);
    Path best;
    std::size_t bestLength = 0;
    for (const auto& v : DriveTable::instance().volumes()) {
        if (v.kind != SourceKind::HostFolder) {
            continue;
        }
        const std::string& root = v.hostPath;
        // Inside means equal to the root or the root followed by '/', so /data does not match
        // /database; root "/" contains every path.
        const bool inside = absolute == root || (absolute.compare(0, root.size(), root) == 0 &&
                                                 (root == "/" || absolute[root.size()] == '/'));
        // The deepest attached folder wins: with roots /mnt and /mnt/disk, /mnt/disk/a/b maps
        // through /mnt/disk.
        if (inside && root.size() >= bestLength) {
            bestLength = root.size();
            std::string rest = absolute.substr(root == "/" ? 0 : root.size());
            if (!rest.empty() && rest[0] == '/') {
                rest.erase(0, 1);
            }
            for (auto& c : rest) {
                if (c == '/') {
                    c = '\\';
                }
            }
            // With letter E: and rest "a\\b" this gives "E:\\a\\b"; a path equal to the root gives
            // "E:\\".
            best = Path{v.letter, u':', u'\\'} + fromUtf8(rest);
        }
    }
    return best;
}

void detachAll() {
    DriveTable::instance().detachAll();
}

// This build can always attach sources.
bool canAttachSources() {
    return true;
}

// A batch is open only when the letter is attached and beginWrites returns 0; otherwise finish
// does nothing.
WriteBatch::WriteBatch(char16_t letter) : letter_(letter) {
    if (auto volume = DriveTable::instance().volume(letter_)) {
        open_ = volume->beginWrites() == 0;
    }
}

// open_ is cleared first, so a second finish, including the one from the destructor, returns 0; a
// volume detached in the meantime also gives 0.
DWORD WriteBatch::finish() {
    if (!open_) {
        return 0;
    }
    open_ = false;
    auto volume = DriveTable::instance().volume(letter_);
    return volume ? volume->endWrites() : 0;
}

// Ends a batch still open; the error code of endWrites is dropped here.
WriteBatch::~WriteBatch() {
    finish();
}

} // namespace tarnwick::platform
