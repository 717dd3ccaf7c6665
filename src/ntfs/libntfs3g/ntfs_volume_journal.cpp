// SPDX-License-Identifier: GPL-3.0-or-later
// The change journal's $J stream, read run by run: its start is a hole as
// long as everything the system has let go, so only allocated clusters are
// read.

#include <algorithm>
#include <memory>
#include <vector>

#include "handles.h"
#include "ntfs3g.h"
#include "ntfs_volume.h"
#include "platform/posix/errors.h"

namespace tarnwick::ntfs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

namespace {

constexpr std::size_t chunkBytes = std::size_t(1) << 20;

} // namespace

// The whole read holds mutex_ exclusively, so `chunk` runs under the lock, and any call it makes
// back into this volume that takes mutex_ would block.
DWORD NtfsVolume::readJournal(const JournalChunk& chunk) {
    std::lock_guard lock(mutex_);
    // Brings back the read-only mount if a remount after a delete failed.
    if (const DWORD err = ensureMounted()) {
        return err;
    }
    const Inode extend(ntfs_inode_open(vol_, FILE_Extend));
    if (!extend) {
        setErrorDetail("the volume has no $Extend folder");
        return error::FileNotFound;
    }
    std::u16string name = u"$UsnJrnl";
    // The name is looked up in $Extend's directory index. Its length is counted in UTF-16 units,
    // and -1 means there is no such entry.
    const u64 mref = ntfs_inode_lookup_by_name(
        extend.get(), reinterpret_cast<ntfschar*>(name.data()), int(name.size()));
    if (mref == u64(-1)) {
        setErrorDetail("the volume keeps no change journal");
        return error::FileNotFound;
    }
    const Inode ni(ntfs_inode_open(vol_, MREF(mref)));
    if (!ni) {
        return failureFromErrno(errno);
    }
    std::u16string stream = u"$J";
    const Attribute na(ntfs_attr_open(ni.get(), AT_DATA, reinterpret_cast<ntfschar*>(stream.data()),
                                      u32(stream.size())));
    if (!na) {
        setErrorDetail("the change journal has no $J stream");
        return error::FileNotFound;
    }
    // Bytes past initialized_size hold nothing written, so reading stops there. For example, a
    // data size of 8 MiB with 6 MiB initialized gives an end of 6 MiB.
    const std::uint64_t end =
        std::uint64_t(std::max<s64>(0, std::min(na->data_size, na->initialized_size)));
    // The stretches holding bytes: the whole value when resident, else the
    // runs that have clusters.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
    if (!NAttrNonResident(na.get()) || NAttrCompressed(na.get()) || NAttrEncrypted(na.get())) {
        // Resident, or runs whose holes may lie inside compression units:
        // read whole.
        stretches.emplace_back(0, end);
    } else {
        // Maps every run so that na->rl covers the whole stream, not only the part mapped so far.
        if (ntfs_attr_map_whole_runlist(na.get()) != 0) {
            return failureFromErrno(errno);
        }
        const std::uint64_t cluster = vol_->cluster_size;
        // A run of length zero ends the runlist.
        for (const runlist_element* rl = na->rl; rl && rl->length > 0; ++rl) {
            if (rl->lcn < 0) {
                continue; // a hole
            }
            // With 4096-byte clusters, a run at vcn 10 of 5 clusters covers bytes 40960 to 61440,
            // cut short at `end`.
            const std::uint64_t from = std::uint64_t(rl->vcn) * cluster;
            const std::uint64_t to = std::min(end, from + std::uint64_t(rl->length) * cluster);
            if (from >= to) {
                continue;
            }
            // Runs that follow each other on without a gap merge into one stretch, so reads cross
            // run borders.
            if (!stretches.empty() && stretches.back().second == from) {
                stretches.back().second = to;
            } else {
                stretches.emplace_back(from, to);
            }
        }
    }
    // Each call to `chunk` gets at most chunkBytes (1 MiB), so a 3 MiB stretch arrives as at least
    // three calls.
    std::vector<std::uint8_t> buffer(chunkBytes);
    for (const auto& [from, to] : stretches) {
        for (std::uint64_t at = from; at < to;) {
            const auto want = s64(std::min<std::uint64_t>(buffer.size(), to - at));
            const s64 got = ntfs_attr_pread(na.get(), s64(at), want, buffer.data());
            if (got <= 0) {
                // A read that returns 0 leaves errno unset, so it counts as EIO.
                const DWORD err = failureFromErrno(got < 0 ? errno : EIO);
                setErrorDetail("the change journal cannot be read at offset " + std::to_string(at));
                return err;
            }
            // When `chunk` returns false, reading stops early and still succeeds.
            if (!chunk(at, std::span<const std::uint8_t>(buffer.data(), std::size_t(got)))) {
                return 0;
            }
            at += std::uint64_t(got);
        }
    }
    return 0;
}

} // namespace tarnwick::ntfs
