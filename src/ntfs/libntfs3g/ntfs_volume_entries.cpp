// SPDX-License-Identifier: GPL-3.0-or-later
// The entries a walk of the whole volume visits, which measures the work
// ahead far better than used space (small files round up to whole clusters).
// The $MFT index knows them name by name. Without it they are estimated by
// the records in use, counted from the $MFT's own bitmap: one bit per record,
// set while the record holds a file or folder, one of their extension records
// or a system file; a file with hard links has one record for several names.

#include <bit>
#include <vector>

#include "ntfs3g.h"
#include "ntfs_volume.h"

namespace tarnwick::ntfs {

std::uint64_t NtfsVolume::entriesInUse() {
    std::lock_guard lock(mutex_);
    if (vol_ == nullptr) {
        return 0;
    }
    if (vol_->mftbmp_na == nullptr || vol_->mft_na == nullptr) {
        return 0;
    }
    // Bits past the MFT's last record are padding; records a damaged size
    // field claims beyond the volume are none.
    const auto records = mftExtent(vol_).onVolume;
    // The index is built here if no listing has built it yet (the walk that
    // asks for the count lists its folders next), but only where that is
    // quick: the window asks from its own thread. On a large volume the
    // bitmap's extra records (system files, extensions) hardly count.
    constexpr std::uint64_t quickToIndex = 256 * 1024;
    if (const MftIndex* idx = index(records <= quickToIndex)) {
        return idx->fileCount();
    }
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::uint64_t inUse = 0;
    std::uint64_t bit = 0;
    for (s64 offset = 0; bit < records;) {
        const s64 got = ntfs_attr_pread(vol_->mftbmp_na, offset, s64(chunk.size()), chunk.data());
        if (got <= 0) {
            break; // what was counted so far is the best estimate there is
        }
        for (s64 i = 0; i < got && bit < records; ++i) {
            std::uint8_t byte = chunk[std::size_t(i)];
            if (records - bit < 8) {
                byte = std::uint8_t(byte & ((1u << (records - bit)) - 1));
            }
            inUse += std::uint64_t(std::popcount(byte));
            bit += 8;
        }
        offset += got;
    }
    return inUse;
}

} // namespace tarnwick::ntfs
