// SPDX-License-Identifier: GPL-3.0-or-later
// A file reference back to the path that leads to it, through the parent
// folder each $FILE_NAME names: the way to reach a file whose path a user
// cannot type (control characters, unpaired surrogates).

#include <cstring>
#include <set>

#include "handles.h"
#include "ntfs3g.h"
#include "ntfs_volume.h"
#include "platform/posix/errors.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::ntfs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

namespace {

template <typename T> T loadAt(const u8* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The record's first long name (the short DOS name is only its twin) and the
// reference of the folder it is in. False when it has none.
bool longNameOf(ntfs_inode* ni, std::u16string& name, u64& parent) {
    const SearchContext ctx(ntfs_attr_get_search_ctx(ni, nullptr));
    if (!ctx) {
        return false;
    }
    while (!ntfs_attr_lookup(AT_FILE_NAME, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get())) {
        const auto* a = reinterpret_cast<const u8*>(ctx->attr);
        if (loadAt<u8>(a + offsetof(ATTR_RECORD, non_resident)) != 0) {
            continue;
        }
        const u32 attrLength = le32_to_cpu(loadAt<le32>(a + offsetof(ATTR_RECORD, length)));
        const u32 valueLength = le32_to_cpu(loadAt<le32>(a + offsetof(ATTR_RECORD, value_length)));
        const u16 valueOffset = le16_to_cpu(loadAt<le16>(a + offsetof(ATTR_RECORD, value_offset)));
        if (valueOffset > attrLength || valueLength > attrLength - valueOffset ||
            valueLength < offsetof(FILE_NAME_ATTR, file_name)) {
            continue;
        }
        const u8* value = a + valueOffset;
        const u8 length = loadAt<u8>(value + offsetof(FILE_NAME_ATTR, file_name_length));
        if (offsetof(FILE_NAME_ATTR, file_name) + 2 * std::size_t(length) > valueLength ||
            loadAt<u8>(value + offsetof(FILE_NAME_ATTR, file_name_type)) == FILE_NAME_DOS) {
            continue;
        }
        name.resize(length);
        for (u8 i = 0; i < length; ++i) {
            name[i] = char16_t(
                le16_to_cpu(loadAt<le16>(value + offsetof(FILE_NAME_ATTR, file_name) + 2 * i)));
        }
        parent = le64_to_cpu(loadAt<le64>(value + offsetof(FILE_NAME_ATTR, parent_directory)));
        return true;
    }
    return false;
}

std::string recordText(u64 reference) {
    return std::to_string(MREF(reference)) + "-" + std::to_string(MSEQNO(reference));
}

} // namespace

DWORD NtfsVolume::pathOfReference(std::uint64_t reference, std::u16string& path) {
    std::lock_guard lock(mutex_);
    if (const DWORD err = ensureMounted()) {
        return err;
    }
    path.clear();
    std::set<u64> seen; // a crafted chain of parents may loop
    u64 record = MREF(reference);
    u64 wantedSequence = MSEQNO(reference);
    bool first = true;
    while (true) {
        if (!seen.insert(record).second || seen.size() > 4096) {
            return error::FileNotFound;
        }
        const Inode ni(ntfs_inode_open(vol_, record));
        // An extension record belongs to another file and has no name of
        // its own.
        if (!ni || le64_to_cpu(loadAt<le64>(reinterpret_cast<const u8*>(ni->mrec) +
                                            offsetof(MFT_RECORD, base_mft_record))) != 0) {
            if (first) {
                setErrorDetail("no file is in record " + std::to_string(record));
            }
            return error::FileNotFound;
        }
        const u16 sequence = le16_to_cpu(ni->mrec->sequence_number);
        if (wantedSequence != 0 && sequence != wantedSequence) {
            if (first) {
                setErrorDetail("record " + std::to_string(record) + " now holds file " +
                               recordText(MK_MREF(record, sequence)) + ", not " +
                               recordText(reference));
                return error::ChangedSinceScan;
            }
            return error::FileNotFound; // a folder in the chain was deleted since
        }
        first = false;
        if (record == FILE_root) {
            break;
        }
        std::u16string name;
        u64 parent = 0;
        if (!longNameOf(ni.get(), name, parent) || !isAddressableName(name)) {
            return error::FileNotFound;
        }
        path.insert(0, u"\\" + name);
        record = MREF(parent);
        wantedSequence = MSEQNO(parent);
    }
    if (path.empty()) {
        path = u"\\";
    }
    return 0;
}

} // namespace tarnwick::ntfs
