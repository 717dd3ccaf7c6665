// SPDX-License-Identifier: GPL-3.0-or-later
// A file's record facts, read from its base record and the records its
// attribute list names. Both ways of listing (the $MFT index and the walk)
// find the file's reference first and then read the facts here, so that
// they report the same facts for every file.

#include <algorithm>

#include "handles.h"
#include "ntfs/attribute_facts.h"
#include "ntfs3g.h"
#include "ntfs_volume.h"
#include "platform/posix/errors.h"

namespace tarnwick::ntfs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

namespace {

// The found attribute's bytes, up to the end of the record holding it.
std::span<const std::uint8_t> attributeBytes(const ntfs_attr_search_ctx& ctx) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(ctx.mrec);
    const auto* at = reinterpret_cast<const std::uint8_t*>(ctx.attr);
    const std::size_t inUse = le32_to_cpu(ctx.mrec->bytes_in_use);
    const std::size_t offset = std::size_t(at - record);
    return offset < inUse ? std::span(at, inUse - offset) : std::span<const std::uint8_t>();
}

// A resident attribute's value; empty when it has none inside its record.
std::span<const std::uint8_t> residentValue(const ntfs_attr_search_ctx& ctx) {
    const auto bytes = attributeBytes(ctx);
    if (bytes.size() < 0x18 || bytes[0x08] != 0) {
        return {};
    }
    const std::size_t length = std::min<std::size_t>(
        bytes.size(), bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::size_t(bytes[7]) << 24);
    const std::size_t valueLength =
        bytes[0x10] | bytes[0x11] << 8 | bytes[0x12] << 16 | std::size_t(bytes[0x13]) << 24;
    const std::size_t valueOffset = bytes[0x14] | bytes[0x15] << 8;
    if (valueOffset > length || valueLength > length - valueOffset) {
        return {};
    }
    return bytes.subspan(valueOffset, valueLength);
}

RecordTimes timesOf(std::uint64_t created, std::uint64_t modified, std::uint64_t changed,
                    std::uint64_t accessed) {
    return RecordTimes{true, created, modified, changed, accessed};
}

// Reads everything but the file name's times; false with errno-style
// failure when a lookup fails for another reason than the end.
DWORD readFacts(ntfs_inode* ni, std::u16string_view listedName, FileRecordFacts& facts) {
    SearchContext ctx(ntfs_attr_get_search_ctx(ni, nullptr));
    if (!ctx) {
        return failureFromErrno(errno);
    }
    if (!ntfs_attr_lookup(AT_STANDARD_INFORMATION, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0,
                          ctx.get())) {
        StandardInformation si;
        if (!decodeStandardInformation(residentValue(*ctx), si)) {
            facts.standard = timesOf(si.created, si.modified, si.changed, si.accessed);
            facts.attributes = si.attributes;
        }
    }
    ntfs_attr_reinit_search_ctx(ctx.get());
    // The name the path lists; else the first long name (the root's ".").
    FileNameValue chosen;
    bool exact = false, any = false;
    while (!ntfs_attr_lookup(AT_FILE_NAME, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get())) {
        FileNameValue fn;
        if (decodeFileName(residentValue(*ctx), fn) || fn.nameType == FILE_NAME_DOS) {
            continue;
        }
        if (fn.name == listedName) {
            chosen = std::move(fn);
            exact = true;
            break;
        }
        if (!any) {
            chosen = std::move(fn);
            any = true;
        }
    }
    if (exact || any) {
        facts.fileName = timesOf(chosen.created, chosen.modified, chosen.changed, chosen.accessed);
    }
    ntfs_attr_reinit_search_ctx(ctx.get());
    if (!ntfs_attr_lookup(AT_REPARSE_POINT, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get())) {
        const auto value = residentValue(*ctx);
        if (value.size() >= 4) {
            facts.reparseTag = std::uint32_t(value[0] | value[1] << 8 | value[2] << 16) |
                               std::uint32_t(value[3]) << 24;
        }
    }
    ntfs_attr_reinit_search_ctx(ctx.get());
    while (!ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get())) {
        DataAttribute data;
        if (const char* why = decodeDataAttribute(attributeBytes(*ctx), data)) {
            setErrorDetail(why);
            return error::ReadFault;
        }
        if (data.lowestVcn != 0) {
            continue; // a later piece of a stream already listed
        }
        StreamRecordFacts s;
        s.name = std::move(data.name);
        s.attributeId = data.id;
        s.resident = data.resident;
        s.size = data.size;
        s.allocated = data.allocated;
        s.compressed = data.flags & attributeCompressed;
        s.encrypted = data.flags & attributeEncrypted;
        s.sparse = data.flags & attributeSparse;
        facts.streams.push_back(std::move(s));
    }
    if (errno != ENOENT) {
        return failureFromErrno(errno);
    }
    return 0;
}

} // namespace

DWORD NtfsVolume::recordFacts(const std::u16string& path, FileRecordFacts& facts) {
    std::lock_guard lock(mutex_);
    facts = FileRecordFacts{};
    DWORD err = 0;
    const Entry* found = lookup(path, err);
    if (!found) {
        return err;
    }
    const std::uint64_t mref = found->mref;
    const ntfs::Inode ni(ntfs_inode_open(vol_, MREF(mref)));
    if (!ni) {
        return failureFromErrno(errno);
    }
    if (MSEQNO(mref) != 0 && le16_to_cpu(ni->mrec->sequence_number) != MSEQNO(mref)) {
        return error::ChangedSinceScan;
    }
    facts.isDirectory = (le16_to_cpu(ni->mrec->flags) & MFT_RECORD_IS_DIRECTORY) != 0;
    facts.reference = MK_MREF(MREF(mref), le16_to_cpu(ni->mrec->sequence_number));
    const std::u16string_view listed =
        path == u"\\" ? std::u16string_view(u".")
                      : std::u16string_view(path).substr(path.find_last_of(u'\\') + 1);
    if (const DWORD failed = readFacts(ni.get(), listed, facts)) {
        facts.streams.clear();
        return failed;
    }
    facts.known = true;
    return 0;
}

} // namespace tarnwick::ntfs
