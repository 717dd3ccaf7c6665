// SPDX-License-Identifier: GPL-3.0-or-later
// What a source holds: its container by content, then its partition table
// through libblkid, then NTFS volumes and their shadow-copy stores.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <blkid/blkid.h>

#include "ntfs_boot_sector.h"
#include "readers.h"

namespace tarnwick::sources {

const char* containerName(Container container) {
    switch (container) {
    case Container::Raw:
        return "raw";
    case Container::SplitRaw:
        return "split raw";
    case Container::Ewf:
        return "E01";
    case Container::Vhd:
        return "VHD";
    case Container::Vhdx:
        return "VHDX";
    case Container::Vmdk:
        return "VMDK";
    case Container::Qcow:
        return "QCOW2";
    }
    return "unknown";
}

bool containerWritable(Container container) {
    return container == Container::Raw;
}

std::string SourceSpec::label() const {
    return baseName(hostPath) + where().substr(hostPath.size());
}

std::string SourceSpec::whyReadOnly() const {
    if (store >= 0) {
        return "a shadow copy is never written";
    }
    if (!containerWritable(container)) {
        return std::string("a volume inside a ") + containerName(container) +
               " image is never written";
    }
    return readOnlyReason;
}

std::string SourceSpec::where() const {
    std::string out = hostPath;
    if (container != Container::Raw) {
        out += std::string(" (") + containerName(container) + ")";
    }
    if (partition > 0) {
        out += ", partition " + std::to_string(partition);
    }
    if (store >= 0) {
        // FILETIME ticks to UTC seconds; a store without a time keeps its number.
        out += ", shadow copy ";
        const std::uint64_t unixEpoch = 116444736000000000ull;
        if (storeTime > unixEpoch) {
            const std::time_t t = std::time_t((storeTime - unixEpoch) / 10000000ull);
            std::tm tm{};
            ::gmtime_r(&t, &tm);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
            out += text;
        } else {
            out += std::to_string(store + 1);
        }
    }
    return out;
}

namespace {

constexpr std::uint64_t sectorSize = 512; // libblkid reports partitions in 512-byte units
constexpr std::uint64_t probeBlock = 64 * 1024;
constexpr std::uint64_t probeSpan = 1024 * 1024;

std::unique_ptr<Reader> openBase(const std::string& path, Container container, bool forWriting,
                                 std::string& error) {
    switch (container) {
    case Container::Raw:
        return openRaw(path, forWriting, error);
    case Container::SplitRaw:
        return openSplitRaw(path, error);
    case Container::Ewf:
        return openEwf(path, error);
    case Container::Vhd:
    case Container::Vhdx:
        return openVhdi(path, error);
    case Container::Vmdk:
        return openVmdk(path, error);
    case Container::Qcow:
        return openQcow(path, error);
    }
    error = path + ": unknown format";
    return nullptr;
}

bool holdsNtfs(Reader& reader) {
    char boot[16] = {};
    return reader.read(boot, sizeof boot, 0) == std::int64_t(sizeof boot) &&
           std::memcmp(boot + 3, "NTFS    ", 8) == 0;
}

// libblkid reads only through a file descriptor. For a decoded container the
// regions it reads are copied into a sparse memory file of the disk's size;
// holes read as zeros, as unused sectors of a disk would.
class ProbeFile {
public:
    ProbeFile(Reader& disk) : disk_(disk) {
        fd_ = rawDescriptor(disk);
        if (fd_ < 0) {
            owned_ = ::memfd_create("tarnwick-probe", MFD_CLOEXEC);
            if (owned_ >= 0 && ::ftruncate(owned_, off_t(disk.size())) == 0) {
                fd_ = owned_;
            }
        }
    }
    ~ProbeFile() {
        if (owned_ >= 0) {
            ::close(owned_);
        }
    }
    ProbeFile(const ProbeFile&) = delete;
    ProbeFile& operator=(const ProbeFile&) = delete;

    int descriptor() const { return fd_; }

    // Makes [offset, offset + length) of the disk readable through the
    // descriptor. False when the disk cannot be read there.
    bool cover(std::uint64_t offset, std::uint64_t length) {
        if (owned_ < 0) {
            return true;
        }
        const std::uint64_t end = std::min(disk_.size(), offset + length);
        std::vector<char> buffer(probeBlock);
        for (std::uint64_t at = offset - offset % probeBlock; at < end; at += probeBlock) {
            if (!copied_.insert(at).second) {
                continue;
            }
            const std::size_t n = std::size_t(std::min(probeBlock, disk_.size() - at));
            const std::int64_t got = disk_.read(buffer.data(), n, at);
            if (got < 0) {
                return false;
            }
            if (got > 0 && ::pwrite(owned_, buffer.data(), std::size_t(got), off_t(at)) != got) {
                return false;
            }
        }
        return true;
    }

private:
    Reader& disk_;
    int fd_ = -1;
    int owned_ = -1;
    std::set<std::uint64_t> copied_;
};

struct Partition {
    int number = 0;
    std::uint64_t start = 0, size = 0; // bytes
    bool extended = false;
    std::string type; // MBR type or GPT type GUID, for messages
};

struct Table {
    std::string type; // "dos", "gpt"; empty when none was found
    std::vector<Partition> partitions;
};

Table readTable(int fd, std::uint64_t size, unsigned sectorBytes) {
    Table table;
    blkid_probe probe = blkid_new_probe();
    if (!probe) {
        return table;
    }
    if (blkid_probe_set_device(probe, fd, 0, blkid_loff_t(size)) == 0 &&
        blkid_probe_set_sectorsize(probe, sectorBytes) == 0) {
        blkid_probe_enable_superblocks(probe, 0);
        blkid_probe_enable_partitions(probe, 1);
        if (blkid_partlist list = blkid_probe_get_partitions(probe)) {
            if (blkid_parttable root = blkid_partlist_get_table(list)) {
                const char* type = blkid_parttable_get_type(root);
                table.type = type ? type : "";
            }
            const int count = blkid_partlist_numof_partitions(list);
            for (int i = 0; i < count; ++i) {
                blkid_partition p = blkid_partlist_get_partition(list, i);
                if (!p) {
                    continue;
                }
                Partition part;
                part.number = blkid_partition_get_partno(p);
                part.start = std::uint64_t(blkid_partition_get_start(p)) * sectorSize;
                part.size = std::uint64_t(blkid_partition_get_size(p)) * sectorSize;
                part.extended = blkid_partition_is_extended(p) != 0;
                if (const char* guid = blkid_partition_get_type_string(p)) {
                    part.type = guid;
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "0x%02x", blkid_partition_get_type(p));
                    part.type = hex;
                }
                table.partitions.push_back(part);
            }
        }
    }
    blkid_free_probe(probe);
    return table;
}

// The partition table of a decoded disk: its start and end, then the sectors
// after each logical partition where the next extended boot record sits,
// until the list stops growing.
Table probeTable(ProbeFile& file, std::uint64_t size, unsigned sectorBytes) {
    // The backup GPT at the end may be unreadable (a truncated image); the
    // primary table alone is then what there is.
    file.cover(size > probeSpan ? size - probeSpan : 0, probeSpan);
    Table table = readTable(file.descriptor(), size, sectorBytes);
    for (int round = 0; round < 128; ++round) {
        for (const auto& p : table.partitions) {
            if (p.extended) {
                file.cover(p.start, probeSpan);
            } else if (p.number > 4 && table.type == "dos") {
                file.cover(p.start + p.size, probeSpan);
            }
        }
        Table again = readTable(file.descriptor(), size, sectorBytes);
        if (again.partitions.size() <= table.partitions.size()) {
            break;
        }
        table = std::move(again);
    }
    return table;
}

// The file system libblkid recognises in a window, for messages.
std::string fileSystemAt(ProbeFile& file, std::uint64_t offset, std::uint64_t size) {
    if (!file.cover(offset, std::min<std::uint64_t>(size, probeSpan))) {
        return {};
    }
    std::string found;
    blkid_probe probe = blkid_new_probe();
    if (!probe) {
        return found;
    }
    if (blkid_probe_set_device(probe, file.descriptor(), blkid_loff_t(offset),
                               blkid_loff_t(size)) == 0) {
        blkid_probe_enable_partitions(probe, 0);
        blkid_probe_enable_superblocks(probe, 1);
        if (blkid_do_safeprobe(probe) == 0) {
            const char* value = nullptr;
            if (blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value) {
                found = value;
            }
        }
    }
    blkid_free_probe(probe);
    return found;
}

std::string describeTable(const std::string& type) {
    return type == "dos" ? "MBR" : type == "gpt" ? "GPT" : type;
}

// A volume shorter than its boot sector says: what there is of it is read,
// nothing is written, and the note says how much is missing.
void addReadOnlyReason(SourceSpec& spec, const std::string& reason) {
    spec.readOnlyReason += (spec.readOnlyReason.empty() ? "" : "; ") + reason;
}

void checkLength(SourceSpec& spec, Reader& volume) {
    std::uint8_t boot[ntfsBootSectorSize];
    std::string reason;
    if (volume.read(boot, sizeof boot, 0) != std::int64_t(sizeof boot)) {
        return;
    }
    const auto decoded = decodeNtfsBootSector(boot, reason);
    if (decoded && volume.size() < decoded->volumeBytes()) {
        addReadOnlyReason(spec, "the image is truncated: " + std::to_string(volume.size()) +
                                    " bytes of " + std::to_string(decoded->volumeBytes()));
    }
}

void noteReadOnly(SourceSurvey& survey, const SourceSpec& spec) {
    if (!spec.readOnlyReason.empty()) {
        survey.notes.push_back(spec.where() + ": " + spec.readOnlyReason +
                               (containerWritable(spec.container) ? "; attached read-only" : ""));
    }
}

void addShadowStores(SourceSurvey& survey, const SourceSpec& volume, Reader& reader) {
    std::string reason;
    const auto stores = listShadowStores(reader, reason);
    if (!reason.empty()) {
        survey.notes.push_back(volume.where() + ": its shadow copies cannot be read (" + reason +
                               ")");
    }
    for (std::size_t i = 0; i < stores.size(); ++i) {
        SourceSpec store = volume;
        store.store = int(i);
        store.storeTime = stores[i].creationTime;
        survey.volumes.push_back(store);
    }
}

} // namespace

std::unique_ptr<Reader> openSource(const SourceSpec& spec, bool forWriting, std::string& error) {
    if (forWriting && !spec.writable()) {
        error = spec.where() + ": " + spec.whyReadOnly();
        errno = EROFS;
        return nullptr;
    }
    if (forWriting) {
        // Through the session's descriptor, never the name: the name may
        // lead to another file by now.
        std::unique_ptr<Reader> reader = openClaimed(spec, error);
        if (!reader) {
            errno = spec.claimedDescriptor < 0 ? EPERM : EIO;
        }
        return reader;
    }
    Container found = detectContainer(spec.hostPath);
    if (found == Container::Vhdx && spec.container == Container::Vhd) {
        found = Container::Vhd;
    }
    if (found != spec.container) {
        error = spec.hostPath + ": its format changed since it was attached";
        errno = EINVAL;
        return nullptr;
    }
    std::unique_ptr<Reader> reader = openBase(spec.hostPath, spec.container, false, error);
    if (!reader) {
        errno = EIO;
        return nullptr;
    }
    if (spec.partition > 0 || spec.offset > 0 || spec.length > 0) {
        const std::uint64_t size = reader->size();
        if (spec.offset > size || spec.length > size - spec.offset) {
            error = spec.where() + ": the partition lies past the end of the disk";
            errno = EINVAL;
            return nullptr;
        }
        reader = openWindow(std::move(reader), spec.offset, spec.length, spec.label());
    }
    if (spec.store >= 0) {
        reader = openShadowStore(std::move(reader), spec.store, error);
        if (!reader) {
            errno = EIO;
            return nullptr;
        }
    }
    return reader;
}

SourceSurvey surveySource(const std::string& hostPath) {
    SourceSurvey survey;
    SourceSpec whole;
    whole.hostPath = hostPath;
    whole.container = detectContainer(hostPath);
    std::unique_ptr<Reader> disk = openBase(hostPath, whole.container, false, survey.error);
    if (!disk) {
        return survey;
    }
    if (whole.container == Container::Vhdx &&
        disk->description().find("(VHD)") != std::string::npos) {
        whole.container = Container::Vhd;
    }
    {
        struct stat st {};
        whole.blockDevice = ::stat(hostPath.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
        // A read-only device (a loop device set up with -r) is shown as one.
        int readOnly = 0;
        if (whole.blockDevice && ::ioctl(rawDescriptor(*disk), BLKROGET, &readOnly) == 0 &&
            readOnly) {
            whole.readOnlyReason = "the device is read-only";
        }
    }
    if (holdsNtfs(*disk)) {
        // As for a partition: a container cut short still gives its full
        // size, and a volume whose end cannot be read is not half read.
        char last[512];
        if (disk->size() < sizeof last ||
            disk->read(last, sizeof last, disk->size() - sizeof last) != sizeof last) {
            survey.error = hostPath + ": its end cannot be read (the image is truncated or "
                                      "damaged)";
            return survey;
        }
        checkLength(whole, *disk);
        noteReadOnly(survey, whole);
        survey.volumes.push_back(whole);
        addShadowStores(survey, whole, *disk);
        return survey;
    }

    ProbeFile file(*disk);
    if (file.descriptor() < 0) {
        survey.error = hostPath + ": cannot be examined (" + std::strerror(errno) + ")";
        return survey;
    }
    const std::uint64_t diskSize = disk->size();
    if (!file.cover(0, probeSpan)) {
        survey.error = hostPath + ": the start of the disk cannot be read (" +
                       std::strerror(errno) + "; the image may be truncated or damaged)";
        return survey;
    }
    // The GPT is read by our own decoder: libblkid refuses one without its
    // backup or its protective MBR, and knows only 512-byte sectors in a file.
    Table table;
    if (const auto gpt = readGpt(*disk)) {
        table.type = "gpt";
        for (const auto& note : gpt->notes) {
            survey.notes.push_back(hostPath + ": " + note);
        }
        const auto bytes = [&](std::uint64_t sectors) {
            return sectors > UINT64_MAX / gpt->sectorSize ? UINT64_MAX : sectors * gpt->sectorSize;
        };
        for (const auto& entry : gpt->entries) {
            Partition part;
            part.number = entry.number;
            part.start = bytes(entry.firstLba);
            part.size = bytes(entry.lastLba - entry.firstLba + 1);
            part.type = entry.type;
            table.partitions.push_back(part);
        }
    } else {
        // An MBR does not say its sector size: where no partition starts
        // with an NTFS volume in 512-byte sectors but one does in 4096-byte
        // sectors, the disk is a 4Kn drive's.
        const auto ntfsAtAStart = [&](const Table& t) {
            return std::any_of(t.partitions.begin(), t.partitions.end(), [&](const Partition& p) {
                return !p.extended && p.start < diskSize &&
                       holdsNtfs(*openWindow(borrowReader(*disk), p.start, p.size, {}));
            });
        };
        table = probeTable(file, diskSize, 512);
        if (table.type == "dos" && !ntfsAtAStart(table)) {
            Table wide = probeTable(file, diskSize, 4096);
            if (wide.type == "dos" && ntfsAtAStart(wide)) {
                table = std::move(wide);
            }
        }
    }
    if (table.type.empty()) {
        const std::string fs = fileSystemAt(file, 0, diskSize);
        survey.error = hostPath + ": " +
                       (fs.empty() ? "neither an NTFS volume nor a disk with a partition table "
                                     "that can be read"
                                   : "not an NTFS volume (it holds " + fs + ")");
        return survey;
    }

    std::vector<Partition> parts;
    std::vector<std::string> readOnly(table.partitions.size()); // why, per entry of parts
    for (const auto& p : table.partitions) {
        if (p.extended) {
            continue; // only a frame for the logical partitions
        }
        const std::string name = "partition " + std::to_string(p.number);
        if (p.size == 0 || p.start >= diskSize) {
            survey.notes.push_back(hostPath + ", " + name + ": lies past the end of the disk; " +
                                   "left out");
            continue;
        }
        // A partition cut off by the disk's end is read as far as it goes.
        Partition part = p;
        std::string why;
        if (p.size > diskSize - p.start) {
            part.size = diskSize - p.start;
            why = "it runs past the end of the disk";
        }
        // The same partition listed twice gives one letter.
        const auto same = std::find_if(parts.begin(), parts.end(), [&](const Partition& q) {
            return q.start == part.start && q.size == part.size;
        });
        if (same != parts.end()) {
            survey.notes.push_back(hostPath + ", " + name + ": the same as partition " +
                                   std::to_string(same->number) + "; left out");
            continue;
        }
        readOnly[parts.size()] = why;
        parts.push_back(part);
    }
    // Overlapping partitions are read, but a write to one could damage the
    // other: both stay read-only.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (std::size_t j = 0; j < parts.size(); ++j) {
            if (i != j && parts[i].start < parts[j].start + parts[j].size &&
                parts[j].start < parts[i].start + parts[i].size && readOnly[i].empty()) {
                readOnly[i] = "it overlaps partition " + std::to_string(parts[j].number);
            }
        }
    }
    std::vector<std::string> found;
    std::vector<SourceSpec> ntfs;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Partition& p = parts[i];
        const std::string name = "partition " + std::to_string(p.number);
        auto window = openWindow(borrowReader(*disk), p.start, p.size, name);
        char first[512];
        if (window->read(first, sizeof first, 0) < 0) {
            survey.notes.push_back(hostPath + ", " + name +
                                   ": cannot be read (the image may be truncated or damaged)");
            continue;
        }
        if (holdsNtfs(*window)) {
            // A container cut short still gives its full size, and reads
            // past the cut fail: a volume whose end cannot be read is left
            // out rather than half read.
            if (window->read(first, sizeof first, p.size - sizeof first) != sizeof first) {
                survey.notes.push_back(hostPath + ", " + name +
                                       ": its end cannot be read (the image is truncated or "
                                       "damaged); left out");
                continue;
            }
            SourceSpec spec = whole;
            spec.partition = p.number;
            spec.offset = p.start;
            spec.length = p.size;
            if (!readOnly[i].empty()) {
                addReadOnlyReason(spec, readOnly[i]);
            }
            checkLength(spec, *window);
            noteReadOnly(survey, spec);
            ntfs.push_back(spec);
        } else {
            if (!readOnly[i].empty()) {
                survey.notes.push_back(hostPath + ", " + name + ": " + readOnly[i]);
            }
            const std::string fs = fileSystemAt(file, p.start, p.size);
            found.push_back(name + ": " + (fs.empty() ? "type " + p.type : fs));
        }
    }
    survey.error.clear();
    for (const auto& spec : ntfs) {
        survey.volumes.push_back(spec);
    }
    for (const auto& spec : ntfs) {
        auto window = openWindow(borrowReader(*disk), spec.offset, spec.length, spec.label());
        addShadowStores(survey, spec, *window);
    }
    if (survey.volumes.empty()) {
        std::string what;
        for (const auto& f : found) {
            what += (what.empty() ? "" : "; ") + f;
        }
        for (const auto& n : survey.notes) {
            what += (what.empty() ? "" : "; ") + n;
        }
        survey.error = hostPath + ": no NTFS partition on this " + describeTable(table.type) +
                       " disk (" + (what.empty() ? std::string("no partitions") : what) + ")";
    }
    return survey;
}

} // namespace tarnwick::sources
