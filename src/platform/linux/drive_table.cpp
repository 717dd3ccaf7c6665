/*
 * Keeps the process-wide table that maps drive letters to attached volumes, and implements the
 * attach and lookup functions of volume_sources.h on top of it. attach resolves the host path and
 * hands back the existing letter when that path is already attached. Otherwise it opens a folder
 * as a HostVolume and anything else as an NtfsVolume, then stores it in the lowest free slot from
 * firstLetter. The table's mutex is held only while slots are read or written, never while a
 * volume is being opened. WriteBatch opens a write session when it is built and ends it when it is
 * destroyed.
 */
#include "drive_table.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "host_volume.h"
#include "ntfs_volume.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::platform::linux_layer {

DriveTable& DriveTable::instance() {
    static DriveTable table;
    return table;
}

AttachResult DriveTable::attach(const std::string& hostPath) {
    AttachResult result;
    char resolved[PATH_MAX];
    // Resolving first makes two spellings of one path (symlinks, "..", relative forms) compare
    // equal when checking whether the path is already attached.
    if (!::realpath(hostPath.c_str(), resolved)) {
        result.error = hostPath + ": " + std::strerror(errno);
        return result;
    }
    const std::string absolute(resolved);
    {
        std::lock_guard lock(mutex_);
        for (int i = firstLetter; i < 26; ++i) {
            if (slots_[std::size_t(i)].volume && slots_[std::size_t(i)].info.hostPath == absolute) {
                result.ok = true;
                result.letter = char16_t(u'A' + i);
                return result;
            }
        }
    }
    struct stat st {};
    if (::stat(resolved, &st) != 0) {
        result.error = hostPath + ": " + std::strerror(errno);
        return result;
    }
    // The source is opened with the lock released; the lock is taken again below only to pick a
    // slot.
    Slot slot;
    slot.info.hostPath = absolute;
    if (S_ISDIR(st.st_mode)) {
        auto host = HostVolume::open(absolute, result.error);
        if (!host) {
            return result;
        }
        slot.info.kind = SourceKind::HostFolder;
        slot.info.fileSystem = host->information().fileSystemName;
        slot.volume = std::move(host);
    } else {
        auto ntfs = NtfsVolume::open(absolute, result.error);
        if (!ntfs) {
            return result;
        }
        slot.info.kind = ntfs->isBlockDevice() ? SourceKind::NtfsDevice : SourceKind::NtfsImage;
        slot.info.fileSystem = u"NTFS";
        slot.volume = std::move(ntfs);
    }
    std::lock_guard lock(mutex_);
    for (int i = firstLetter; i < 26; ++i) {
        if (!slots_[std::size_t(i)].volume) {
            slot.info.letter = char16_t(u'A' + i);
            slot.volume->setLetter(slot.info.letter);
            slots_[std::size_t(i)] = std::move(slot);
            result.ok = true;
            result.letter = char16_t(u'A' + i);
            return result;
        }
    }
    result.error = hostPath + ": no free drive letter is left";
    return result;
}

std::shared_ptr<Volume> DriveTable::volume(char16_t letter) {
    // Folds a lower-case letter to upper case: 'c' (0x63) minus 32 is 'C' (0x43).
    letter = char16_t(letter >= u'a' && letter <= u'z' ? letter - 32 : letter);
    if (letter < u'A' || letter > u'Z') {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    // Callers get a shared_ptr, so a volume they hold stays alive even if detachAll clears its
    // slot meanwhile.
    return slots_[std::size_t(letter - u'A')].volume;
}

std::vector<AttachedVolume> DriveTable::volumes() {
    std::lock_guard lock(mutex_);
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
    slots_ = {};
}

} // namespace tarnwick::platform::linux_layer

namespace tarnwick::platform {

using linux_layer::DriveTable;

AttachResult attachSource(const std::string& hostPath) {
    return DriveTable::instance().attach(hostPath);
}

int attachMountedNtfs() {
    int attached = 0;
    for (const auto& mount : linux_layer::mounts()) {
        const std::string& type = mount.type;
        // Only these mount types are candidates; isNtfsMount then decides whether the file system
        // really is NTFS.
        if (type != "fuse" && type != "fuseblk" && type != "ntfs3" && type != "ntfs" &&
            type.rfind("fuse.", 0) != 0) {
            continue;
        }
        if (!linux_layer::isNtfsMount(mount.point)) {
            continue;
        }
        // The kernel's driver does not show streams: its device is read
        // directly instead (read-only; a delete is refused while mounted).
        const std::string source = linux_layer::isKernelNtfs(mount) ? mount.source : mount.point;
        bool known = false;
        for (const auto& v : DriveTable::instance().volumes()) {
            known = known || v.hostPath == source;
        }
        // Only attaches that succeed are counted; a mount that fails to attach is passed over
        // silently.
        if (!known && DriveTable::instance().attach(source).ok) {
            ++attached;
        }
    }
    return attached;
}

std::vector<AttachedVolume> attachedVolumes() {
    return DriveTable::instance().volumes();
}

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
    if (!::realpath(hostPath.c_str(), resolved)) {
        return {};
    }
    const std::string absolute(resolved);
    Path best;
    std::size_t bestLength = 0;
    // Only host folders are considered. The longest root holding the path wins: with /mnt on D:
    // and /mnt/win on E:, "/mnt/win/Users" becomes "E:\Users".
    for (const auto& v : DriveTable::instance().volumes()) {
        if (v.kind != SourceKind::HostFolder) {
            continue;
        }
        const std::string& root = v.hostPath;
        // The character after the prefix must be a separator, so "/mnt/windows" does not fall
        // inside root "/mnt/win". A path equal to its root gives "E:\".
        const bool inside = absolute == root || (absolute.compare(0, root.size(), root) == 0 &&
                                                 (root == "/" || absolute[root.size()] == '/'));
        if (inside && root.size() >= bestLength) {
            bestLength = root.size();
            // For root "/" the whole path is kept, and its leading slash is dropped below.
            std::string rest = absolute.substr(root == "/" ? 0 : root.size());
            if (!rest.empty() && rest[0] == '/') {
                rest.erase(0, 1);
            }
            for (auto& c : rest) {
                if (c == '/') {
                    c = '\\';
                }
            }
            best = Path{v.letter, u':', u'\\'} + fromUtf8(rest);
        }
    }
    return best;
}

void detachAll() {
    DriveTable::instance().detachAll();
}

bool canAttachSources() {
    // On Linux sources are always attached by the user.
    return true;
}

WriteBatch::WriteBatch(char16_t letter) : letter_(letter) {
    if (auto volume = DriveTable::instance().volume(letter_)) {
        // The batch is open only when the letter has a volume and beginWrites returned 0;
        // otherwise the batch does nothing.
        open_ = volume->beginWrites() == 0;
    }
}

WriteBatch::~WriteBatch() {
    // A batch that never opened has no session to end. The result of endWrites is not looked at
    // here.
    if (open_) {
        if (auto volume = DriveTable::instance().volume(letter_)) {
            volume->endWrites();
        }
    }
}

} // namespace tarnwick::platform
