// SPDX-License-Identifier: GPL-3.0-or-later
#include "resident_streams.h"

#include <memory>

#include "handles.h"

namespace tarnwick::ntfs {

namespace {

// Resident values are small (within one record); this bounds a crafted file.
constexpr std::size_t maxKeptBytes = 64u << 20;

// Whether a search by name meets b after a: the order the library's lookup
// relies on (case-blind first, then exact), equal names only for the pieces
// of one non-resident stream.
bool inOrder(ntfs_volume* vol, const ntfschar* a, u32 aLength, bool aResident, const ntfschar* b,
             u32 bLength, bool bResident) {
    const int blind =
        ntfs_names_full_collate(a, aLength, b, bLength, IGNORE_CASE, vol->upcase, vol->upcase_len);
    if (blind != 0) {
        return blind < 0;
    }
    const int exact = ntfs_names_full_collate(a, aLength, b, bLength, CASE_SENSITIVE, vol->upcase,
                                              vol->upcase_len);
    if (exact != 0) {
        return exact < 0;
    }
    return !aResident && !bResident;
}

} // namespace

void ResidentStreams::clear() {
    mref_ = ~std::uint64_t(0);
    values_.clear();
}

const std::vector<std::uint8_t>* ResidentStreams::find(ntfs_volume* vol, std::uint64_t mref,
                                                       std::u16string_view name) {
    if (mref != mref_) {
        fill(vol, mref);
    }
    const auto hit = values_.find(std::u16string(name));
    return hit == values_.end() ? nullptr : &hit->second;
}

void ResidentStreams::fill(ntfs_volume* vol, std::uint64_t mref) {
    clear();
    mref_ = mref;
    const Inode ni(ntfs_inode_open(vol, MREF(mref)));
    if (!ni) {
        return;
    }
    const SearchContext ctx(ntfs_attr_get_search_ctx(ni.get(), nullptr));
    if (!ctx) {
        return;
    }
    std::vector<ntfschar> previous;
    bool previousResident = false;
    bool first = true;
    std::size_t kept = 0;
    // Anything unexpected and nothing is kept: every stream is then read the
    // usual way, with the usual errors.
    while (ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get()) == 0) {
        const ATTR_RECORD* a = ctx->attr;
        const u32 length = le32_to_cpu(a->length);
        const u32 nameEnd = u32(le16_to_cpu(a->name_offset)) + u32(a->name_length) * 2;
        if (nameEnd > length) {
            values_.clear();
            return;
        }
        const auto* name = reinterpret_cast<const ntfschar*>(reinterpret_cast<const u8*>(a) +
                                                             le16_to_cpu(a->name_offset));
        const bool resident = !a->non_resident;
        if (!first && !inOrder(vol, previous.data(), u32(previous.size()), previousResident, name,
                               a->name_length, resident)) {
            values_.clear();
            return;
        }
        first = false;
        previous.assign(name, name + a->name_length);
        previousResident = resident;
        if (!resident || a->name_length == 0 || a->flags != 0) {
            continue; // read the usual way
        }
        const u32 valueOffset = le16_to_cpu(a->value_offset);
        const u32 valueLength = le32_to_cpu(a->value_length);
        if (valueOffset > length || valueLength > length - valueOffset) {
            values_.clear();
            return;
        }
        kept += valueLength;
        if (kept > maxKeptBytes) {
            values_.clear();
            return;
        }
        std::u16string key(a->name_length, u'\0');
        for (u32 i = 0; i < a->name_length; ++i) {
            key[i] = char16_t(le16_to_cpu(name[i]));
        }
        const auto* value = reinterpret_cast<const u8*>(a) + valueOffset;
        values_.emplace(std::move(key), std::vector<std::uint8_t>(value, value + valueLength));
    }
    if (errno != ENOENT) {
        values_.clear();
    }
}

} // namespace tarnwick::ntfs
