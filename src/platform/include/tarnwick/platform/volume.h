// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A volume behind one drive letter of the Linux drive table. Paths given to a
// volume are relative to its root, backslash-separated, starting with "\"
// ("\" is the root); each component is one name, exactly as the caller has it
// (never "." or "..", never empty). Operations return 0 or a system error code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/platform/protected_streams.h"
#include "tarnwick/platform/record_facts.h"
#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

struct StreamInfo {
    std::u16string name; // empty for the main data
    std::uint64_t size = 0;
};

struct FileStreams {
    bool isDirectory = false;
    std::vector<StreamInfo> streams; // attribute order, main data first when present
};

// One entry of a folder listing: the find record's fields without its fixed
// 260-unit name buffer, so a folder of 200,000 files stays small.
struct DirEntry {
    std::u16string name;
    DWORD attributes = 0;
    FileTime created, accessed, written;
    std::uint64_t size = 0;
    std::uint64_t fileId = 0;

    void toFindData(FindData& data) const;
};

class Volume {
public:
    virtual ~Volume() = default;

    virtual VolumeInformation information() = 0;
    virtual DriveType driveType() = 0;
    virtual DWORD diskFreeSpace(DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                                DWORD& freeClusters, DWORD& totalClusters) = 0;

    // Appends the folder's entries, without "." and "..". Entries that no
    // volume path can address are left out and reported as skipped.
    virtual DWORD list(const std::u16string& folder, std::vector<DirEntry>& entries) = 0;
    virtual DWORD stat(const std::u16string& path, DirEntry& entry) = 0;
    virtual DWORD streams(const std::u16string& path, FileStreams& result) = 0;
    // The one named stream a stream path means (exact name first, else one
    // equal with ASCII letters folded), without copying the file's whole
    // inventory: reading each of a file's thousands of streams in turn must
    // cost the same per stream. FileNotFound when there is none.
    virtual DWORD streamNamed(const std::u16string& path, std::u16string_view name,
                              StreamInfo& found, bool& isDirectory);
    // Reads from one stream ("" for the main data) at an offset. The stream
    // name is the one streams() or streamNamed() reported.
    virtual DWORD readStream(const std::u16string& path, const std::u16string& stream,
                             std::uint64_t offset, void* buffer, DWORD count, DWORD& got) = 0;
    // Removes exactly the named stream `stream` (no other case of it); the
    // file and its other streams stay. `expectedFile`, when not 0, is the
    // file reference (record and sequence) the scan saw: a path that now
    // leads elsewhere fails with ChangedSinceScan. A stream the file or the
    // volume needs fails with ProtectedStream. Success only once the file's
    // inventory read again shows exactly that stream gone (a host folder's, through its mount).
    virtual DWORD deleteStream(const std::u16string& path, const std::u16string& stream,
                               std::uint64_t expectedFile) = 0;

    // Opens a write session until endWrites, so that many deletes share one
    // claim on the source and one read-write mount. Calls nest. 0 or the
    // reason writing is refused.
    virtual DWORD beginWrites() { return 0; }
    // Ends the session: writes everything back and, where the volume reads its own disk,
    // proves the deletes made in it from there. 0, or why they cannot be taken as done.
    virtual DWORD endWrites() { return 0; }

    // The 64-bit serial number the volume carries (NTFS keeps one in its boot
    // sector); 0 when it has none or the volume cannot tell.
    virtual std::uint64_t serialNumber64() { return 0; }

    // Writes a new named stream `stream` holding `bytes` into the file whose
    // reference (record and sequence) is `reference`, in the write session
    // (one of its own when none is open), and only on the volume whose serial
    // number is `serial`. Refused: FileNotFound when the record holds no
    // file, ChangedSinceScan when it holds another file or the volume is
    // another, FileExists when the file has a stream of that name (in any
    // case), InvalidName for a name no stream can have. Success only once the
    // session has ended and a fresh reading shows exactly these bytes.
    virtual DWORD restoreStream(std::uint64_t serial, std::uint64_t reference,
                                const std::u16string& stream,
                                const std::vector<std::uint8_t>& bytes) {
        (void)serial;
        (void)reference;
        (void)stream;
        (void)bytes;
        return error::NotSupported;
    }

    // What a delete must know of the file at `path` (its reparse tag,
    // whether it is one of the file system's own). NotSupported where the
    // volume cannot tell.
    virtual DWORD streamOwner(const std::u16string& path, StreamOwner& owner) {
        (void)path;
        (void)owner;
        return error::NotSupported;
    }

    // The record facts of the file at `path` (see record_facts.h);
    // NotSupported where the volume cannot read records.
    virtual DWORD recordFacts(const std::u16string& path, FileRecordFacts& facts) {
        (void)path;
        (void)facts;
        return error::NotSupported;
    }

    // Files and folders in use on the volume; 0 when unknown.
    virtual std::uint64_t entriesInUse() { return 0; }

    // The path ("\dir\file", "\" for the root) of the file whose file
    // reference is `reference`: its record number in the low 48 bits, and in
    // the high 16 its sequence number, or 0 to take the record as it is.
    // FileNotFound when the record holds no file reachable from the root;
    // ChangedSinceScan when it holds another sequence number (the record was
    // reused); NotSupported where the volume cannot tell.
    virtual DWORD pathOfReference(std::uint64_t reference, std::u16string& path) {
        (void)reference;
        (void)path;
        return error::NotSupported;
    }

    // The drive letter, for naming skipped entries ("C:\dir\name").
    void setLetter(char16_t letter) { letter_ = letter; }
    Path volumePath(const std::u16string& path) const { return Path{letter_, u':'} + path; }

private:
    char16_t letter_ = u'?';
};

// Names a volume path can carry: not empty, not "." or "..", without '\',
// '/', ':' or NUL.
bool isAddressableName(std::u16string_view name);

// The item among `items` whose name `wanted` means: the one with exactly that
// name when there is one, else the first whose name equals it with case
// folded (the system's rule; two names may differ in case only). Null when
// none matches.
template <typename Item, typename NameOf, typename FoldedEqual>
const Item* matchName(const std::vector<Item>& items, std::u16string_view wanted, NameOf nameOf,
                      FoldedEqual foldedEqual) {
    for (const Item& item : items) {
        if (std::u16string_view(nameOf(item)) == wanted) {
            return &item;
        }
    }
    for (const Item& item : items) {
        if (foldedEqual(std::u16string_view(nameOf(item)), wanted)) {
            return &item;
        }
    }
    return nullptr;
}

// Equality with ASCII letters folded.
bool asciiFoldedEqual(std::u16string_view a, std::u16string_view b);

} // namespace tarnwick::platform
