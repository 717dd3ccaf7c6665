// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every live file and folder of an NTFS volume, read from the $MFT in record
// order in one pass instead of one directory index and one inode at a time.
// Holds what a listing and a stream inventory need: times, attribute bits,
// sizes, names with their parent folders, and the named data streams.
//
// The records come from an image that may be hostile: every field is copied
// out byte by byte and bounded by the record; a damaged record is left out
// and kept in a list. A folder naming one then disagrees with its directory
// index and is walked, and the walk names the record by its path; records
// no folder names are named by neither reading.
//
// Words, one per thing:
//   record     one $MFT record on the volume, known by its record number;
//              decoded by record.h. A base record is a file or folder; an
//              extension record holds more of a base record's attributes.
//   reference  a record number (low 48 bits) with the record's sequence
//              number (high 16): what a directory entry and a $FILE_NAME
//              hold, and a listing's file id.
//   slot       where a live base record sits in the index's record array
//              (0 .. recordSlots()); records that are free, damaged or
//              metadata have none.
//   link       one name of a file or folder in its parent folder (a file
//              with hard links has one per name); what a listing shows. The
//              root has a link without a name.
//   entry      one entry of a folder's directory index (IndexEntry), as the
//              folder checks read it to compare with the links.
//   part       a run of records parsed by one thread; parts are joined in
//              record order, so the index is the same for any number.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ntfs/libntfs3g/cached_device.h"
#include "platform/posix/large_pages.h"
#include "tarnwick/platform/volume.h"

struct _ntfs_volume;

namespace tarnwick::ntfs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

// NTFS file-name order, the order of a directory index and of Windows'
// listings: names upper-cased through the volume's table, shorter first where
// one is a prefix of the other, then (for names equal but for case) by the
// first unit that differs.
int foldedCompareNames(std::u16string_view a, std::u16string_view b,
                       std::span<const char16_t> upcase);
int collateNames(std::u16string_view a, std::u16string_view b, std::span<const char16_t> upcase);

// How many records the $MFT's size fields claim, and how many of those lie
// on the volume: inside the $MFT's allocated size, in runs its runlist maps
// from the start without a hole, and inside the volume. Only the records on
// the volume are ever read or sized for; a claim beyond them is damage.
struct MftExtent {
    std::uint64_t claimed = 0;
    std::uint64_t onVolume = 0;
};
MftExtent mftExtent(_ntfs_volume* vol);

class MftIndex {
public:
    static constexpr std::uint32_t None = 0xFFFFFFFFu;

    // Folders' records as the build read them, before fixups, and where on
    // the volume each lies: another mount that checks those folders reads
    // them from here instead of from the source, one call each.
    using RecordCopies = VolumeCopies;

    // Reads the whole $MFT of a mounted volume (its records on the volume,
    // see mftExtent): memory grows with the records read, never with what
    // a size field claims. Null when the $MFT itself
    // cannot be read or the root folder is not in it; the caller then walks
    // the folders instead. `parts`: how many threads parse it (0: as many as
    // pay on this machine); the index is the same for any number. `folders`,
    // when given, receives copies of the folders' records where each part
    // read its own run of the $MFT (else it stays empty).
    static std::unique_ptr<MftIndex> build(_ntfs_volume* vol, unsigned parts = 0,
                                           RecordCopies* folders = nullptr);

    struct Damaged {
        std::uint64_t record;
        const char* why;
    };
    // The records left out (the first few thousand).
    const std::vector<Damaged>& damaged() const { return damaged_; }

    // A name in a folder: one file or folder as a listing shows it. A file
    // with hard links has one link per name.
    struct Link {
        std::uint32_t slot;       // its record's slot
        std::uint32_t nameOffset; // into the name pool
        std::uint16_t nameLength;
    };

    // The root's own link has no name.
    std::uint32_t rootLink() const { return rootLink_; }
    // The link a path ("\" or "\a\b") names: exact names first, a name that
    // differs in case only where no exact one exists. None when not found,
    // or when `trusted` refuses a folder on the way.
    template <typename Trusted>
    std::uint32_t resolve(std::u16string_view path, Trusted&& trusted) const;
    // The child of a folder called `name`, as resolve() chooses it, and
    // where it stands among the folder's children.
    std::uint32_t child(std::uint32_t folder, std::u16string_view name,
                        std::size_t* position = nullptr) const;
    bool isDirectory(std::uint32_t link) const;
    // Whether the link's record has an attribute list. Its streams then lie
    // in further records, which only the list ties to the file (damage can
    // leave stray copies, or a list naming what is no longer there): such a
    // file is read through libntfs-3g, as the walk reads it, never from
    // here. A folder holding one is listed the walk's way too.
    bool hasAttributeList(std::uint32_t link) const;
    bool holdsAttributeLists(std::uint32_t folder) const;
    // The folder's links in the order of its directory index.
    std::pair<const std::uint32_t*, const std::uint32_t*> children(std::uint32_t link) const;
    std::u16string_view name(std::uint32_t link) const;
    // The file reference (record number and sequence) a directory entry
    // holds for the link, and the record's slot (0 .. recordSlots()).
    std::uint64_t reference(std::uint32_t link) const;
    std::uint32_t slot(std::uint32_t link) const { return links_[link].slot; }
    std::size_t recordSlots() const { return records_.size(); }

    // One entry of a folder's directory index.
    struct IndexEntry {
        std::u16string_view name;
        std::uint64_t reference;
    };
    // Whether the entries (in any order) name exactly the folder's links:
    // each name with its reference, none twice, none missing.
    bool matches(std::uint32_t folder, std::span<const IndexEntry> entries) const;
    void fill(std::uint32_t link, DirEntry& entry) const;
    void fillStreams(std::uint32_t link, FileStreams& streams) const;
    // The named stream `name` means, as Volume::streamNamed chooses it;
    // false when there is none.
    bool streamNamed(std::uint32_t link, std::u16string_view name, StreamInfo& found) const;

    std::size_t fileCount() const { return links_.size(); }
    std::uint64_t recordCount() const { return recordCount_; }
    std::size_t memoryBytes() const;

private:
    // No member defaults: the builder sets every field, and the records'
    // array is sized before parsing without being cleared (see Uncleared).
    struct Record {
        std::uint64_t created, written, accessed;
        std::uint64_t dataSize;
        std::uint32_t number;
        std::uint32_t attributes;
        std::uint32_t firstStream;
        std::uint32_t childBegin;
        std::uint32_t childCount;
        std::uint16_t sequence;
        std::uint16_t streamCount;
        std::uint8_t flags;
    };
    // Makes elements without clearing them: memory first touched costs
    // most of a large build, and each part of the parse writes its own
    // stretch of the array.
    template <typename T> struct Uncleared : LargePages<T> {
        using value_type = T;
        template <typename U> struct rebind { using other = Uncleared<U>; };
        Uncleared() = default;
        template <typename U> Uncleared(const Uncleared<U>&) noexcept {}
        template <typename U> bool operator==(const Uncleared<U>&) const noexcept { return true; }
        template <typename U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
        template <typename U, typename... Args> void construct(U* at, Args&&... args) {
            std::construct_at(at, std::forward<Args>(args)...);
        }
    };
    struct Stream {
        std::uint64_t size;
        std::uint32_t nameOffset;
        std::uint16_t nameLength;
    };
    struct Builder;
    friend struct Builder;
    struct Build;
    friend struct Build;

    // NTFS file-name collation: upper-cased through the volume's table, then
    // shorter first, then by the first unit that differs in case.
    int collate(std::u16string_view a, std::u16string_view b) const;
    int foldedCompare(std::u16string_view a, std::u16string_view b) const;
    char16_t upcase(char16_t c) const { return c < upcase_.size() ? upcase_[c] : c; }
    std::u16string_view pooled(std::uint32_t offset, std::uint16_t length) const {
        return {names_.data() + offset, length};
    }

    template <typename T> using Large = std::vector<T, LargePages<T>>;
    std::vector<Record, Uncleared<Record>> records_;
    Large<Link> links_;
    Large<std::uint32_t> children_; // link indices, grouped by folder
    Large<Stream> streams_;
    Large<char16_t> names_;
    std::vector<char16_t> upcase_;
    std::vector<Damaged> damaged_;
    std::uint32_t rootLink_ = None;
    std::uint64_t recordCount_ = 0;
};

template <typename Trusted>
std::uint32_t MftIndex::resolve(std::u16string_view path, Trusted&& trusted) const {
    std::uint32_t link = rootLink_;
    std::size_t start = 1;
    while (link != None && start < path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) {
            end = path.size();
        }
        if (!isDirectory(link) || !trusted(link)) {
            return None;
        }
        link = child(link, path.substr(start, end - start));
        start = end + 1;
    }
    return link;
}

} // namespace tarnwick::ntfs
