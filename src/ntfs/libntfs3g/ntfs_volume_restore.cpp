// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a kept stream back into the file it was deleted from: the same
// write session as a delete (claim, identity, exact names, flush, proof),
// with the file found by its MFT reference, never by a path.

#include <cstring>

#include "handles.h"
#include "ntfs3g.h"
#include "ntfs_volume.h"
#include "platform/posix/errors.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::ntfs {

using namespace tarnwick::platform;
using namespace tarnwick::platform::posix;

namespace {

// Writes a named data stream back into a file found by its MFT reference, and later reads it again
// to prove the write. restoreStream opens a write session with beginWrites, calls writeStream
// under mutex_, then ends the session with endWrites. writeStream refuses another volume, a bad
// name, a system record, a file already written this session, a reused record and a stream name
// that already exists in any case; only then does it add and fill the attribute. Each success is
// appended to restored_, which proveRestored walks, comparing size and bytes. The closer structs
// let unique_ptr release libntfs-3g handles.
struct InodeCloser {
    void operator()(ntfs_inode* ni) const { ntfs_inode_close(ni); }
};
using Inode = std::unique_ptr<ntfs_inode, InodeCloser>;

struct AttrCloser {
    void operator()(ntfs_attr* na) const { ntfs_attr_close(na); }
};
using Attribute = std::unique_ptr<ntfs_attr, AttrCloser>;

struct SearchContextCloser {
    void operator()(ntfs_attr_search_ctx* ctx) const { ntfs_attr_put_search_ctx(ctx); }
};

// Each UTF-16 unit is stored little-endian; no terminator is added, so the length is always passed
// alongside.
std::vector<ntfschar> ntfsName(std::u16string_view name) {
    std::vector<ntfschar> out(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        out[i] = cpu_to_le16(name[i]);
    }
    return out;
}

// The record number and sequence joined by a dash: record 42 with sequence 3 gives "42-3".
std::string referenceWords(std::uint64_t mref) {
    return std::to_string(MREF(mref)) + "-" + std::to_string(MSEQNO(mref));
}

// The names of the file's named data streams (each once, however many
// records a large one spans). False when they cannot all be read.
bool streamNames(ntfs_inode* ni, std::vector<std::u16string>& names) {
    std::unique_ptr<ntfs_attr_search_ctx, SearchContextCloser> ctx(
        ntfs_attr_get_search_ctx(ni, nullptr));
    if (!ctx) {
        return false;
    }
    // A null name makes each lookup step to the next data attribute of any name; the loop ends
    // when lookup fails.
    while (!ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get())) {
        const ATTR_RECORD* a = ctx->attr;
        // The unnamed main stream is skipped, and so is every piece of a non-resident stream after
        // its first (lowest_vcn above zero).
        if (a->name_length == 0 || (a->non_resident && sle64_to_cpu(a->lowest_vcn) != 0)) {
            continue;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(a) + le16_to_cpu(a->name_offset);
        std::u16string name(a->name_length, u'\0');
        for (std::size_t i = 0; i < name.size(); ++i) {
            // The name's bytes are assembled little-endian by hand rather than read as ntfschar
            // through a cast.
            name[i] = char16_t(at[2 * i] | at[2 * i + 1] << 8);
        }
        names.push_back(std::move(name));
    }
    // Running out of attributes fails with ENOENT; any other errno means the walk stopped before
    // the end.
    return errno == ENOENT;
}

} // namespace

std::uint64_t NtfsVolume::serialNumber64() {
    return volumeSerial_;
}

DWORD NtfsVolume::writeStream(std::uint64_t serial, std::uint64_t reference,
                              const std::u16string& stream,
                              const std::vector<std::uint8_t>& bytes) {
    if (serial != volumeSerial_) {
        setErrorDetail(hostPath_ + " is another NTFS volume than the one the stream was kept "
                                   "from (its serial number differs)");
        return error::ChangedSinceScan;
    }
    // A stream name is 1 to 255 UTF-16 units long.
    if (stream.empty() || stream.size() > 255 || !isAddressableName(stream)) {
        return error::InvalidName;
    }
    // Sequence 0 is refused, as is every system record below the first user record except the
    // root: record 3 fails, record 5 passes.
    if (MSEQNO(reference) == 0 ||
        (MREF(reference) < FILE_first_user && MREF(reference) != FILE_root)) {
        setErrorDetail("file record " + std::to_string(MREF(reference)) +
                       " is not a file a stream is written back to");
        return error::InvalidParameter;
    }
    for (const WrittenFile& w : written_) {
        if (MREF(w.before.reference) == MREF(reference)) {
            // Its delete's proof expects the streams the delete left.
            setErrorDetail("the file was written in this session already");
            return error::SharingViolation;
        }
    }
    clearCache();
    ntfs::Inode ni(ntfs_inode_open(vol_, MREF(reference)));
    // A nonzero base_mft_record marks an extension record, which belongs to another file rather
    // than being one.
    if (!ni || !(ni->mrec->flags & MFT_RECORD_IN_USE) || ni->mrec->base_mft_record != 0) {
        setErrorDetail("file record " + std::to_string(MREF(reference)) +
                       " holds no file: the file is gone");
        return error::FileNotFound;
    }
    // The reference is rebuilt with the record's current sequence: asked for 42-3 while the record
    // holds sequence 4, the detail reads "now holds file 42-4, not 42-3".
    const std::uint64_t mref = MK_MREF(MREF(reference), le16_to_cpu(ni->mrec->sequence_number));
    if (mref != reference) {
        setErrorDetail("file record " + std::to_string(MREF(reference)) + " now holds file " +
                       referenceWords(mref) + ", not " + referenceWords(reference));
        return error::ChangedSinceScan;
    }
    std::vector<std::u16string> names;
    if (!streamNames(ni.get(), names)) {
        setErrorDetail("the streams of file " + referenceWords(mref) + " cannot all be read");
        return error::ReadFault;
    }
    for (const auto& name : names) {
        // Windows takes stream names without case: a twin would hide one.
        if (name == stream || foldedEqual(name, stream)) {
            setErrorDetail("the file has a stream named '" + toUtf8(name) + "' already");
            return error::FileExists;
        }
    }

    std::vector<ntfschar> name = ntfsName(stream);
    DWORD err = 0;
    // The stream is created empty; its bytes are written into it afterwards.
    if (ntfs_attr_add(ni.get(), AT_DATA, name.data(), u32(name.size()), nullptr, 0) != 0) {
        err = failureFromErrno(errno);
    } else if (!bytes.empty()) {
        ntfs::Attribute na(ntfs_attr_open(ni.get(), AT_DATA, name.data(), u32(name.size())));
        std::size_t done = 0;
        // A write may cover fewer bytes than asked, so it resumes at done; zero or a negative
        // count ends the loop.
        while (na && done < bytes.size()) {
            const s64 n = ntfs_attr_pwrite(na.get(), s64(done), s64(bytes.size() - done),
                                           bytes.data() + done);
            if (n <= 0) {
                break;
            }
            done += std::size_t(n);
        }
        if (!na || done < bytes.size()) {
            err = failureFromErrno(errno);
        }
    }
    // Ownership moves to this explicit close so that its result can be checked; after a failed
    // close the inode is still used below.
    ntfs_inode* raw = ni.release();
    if (ntfs_inode_close(raw) != 0) {
        if (err == 0) {
            err = failureFromErrno(errno);
        }
        // Its changes are dropped; the volume is marked for a check below.
        for (s32 i = 0; i < raw->nr_extents; ++i) {
            NInoClearDirty(raw->extent_nis[i]);
        }
        NInoClearDirty(raw);
        NInoAttrListClearDirty(raw);
        ntfs_inode_close(raw);
    }
    if (err != 0) {
        // A record or clusters may be half written: never leave that unmarked.
        return markForCheck(err == error::ReadFault ? error::WriteFault : err);
    }
    // Only a stream written in full is recorded, with its bytes, for proveRestored to compare.
    restored_.push_back({mref, stream, bytes});
    return 0;
}

DWORD NtfsVolume::restoreStream(std::uint64_t serial, std::uint64_t reference,
                                const std::u16string& stream,
                                const std::vector<std::uint8_t>& bytes) {
    // A session that cannot begin returns before the lock is taken.
    if (const DWORD err = beginWrites()) {
        return err;
    }
    DWORD err = 0;
    {
        std::lock_guard lock(mutex_);
        err = writeStream(serial, reference, stream, bytes);
    }
    const DWORD ended = endWrites();
    // endWrites runs even after a failed write; its own error is returned only when the write
    // succeeded.
    return err != 0 ? err : ended;
}

DWORD NtfsVolume::proveRestored() {
    // The first stream that fails any check ends the proof with WriteNotVerified and a detail
    // naming it.
    for (const RestoredStream& r : restored_) {
        const auto failed = [&](const std::string& what) {
            setErrorDetail(hostPath_ + ": after writing back, the stream '" + toUtf8(r.name) +
                           "' of file " + referenceWords(r.mref) + " " + what);
            return error::WriteNotVerified;
        };
        if (!vol_) {
            return failed("could not be read again");
        }
        ntfs::Inode ni(ntfs_inode_open(vol_, MREF(r.mref)));
        // The sequence is compared so that a record reused by another file is not read as the
        // restored one.
        if (!ni || le16_to_cpu(ni->mrec->sequence_number) != MSEQNO(r.mref)) {
            return failed("is in a file that is no longer there");
        }
        std::vector<ntfschar> name = ntfsName(r.name);
        ntfs::Attribute na(ntfs_attr_open(ni.get(), AT_DATA, name.data(), u32(name.size())));
        if (!na) {
            return failed("is not there");
        }
        // Sizes are compared before reading, so the buffer below matches the stream's length.
        if (na->data_size != s64(r.bytes.size())) {
            return failed("holds " + std::to_string(na->data_size) + " bytes, not " +
                          std::to_string(r.bytes.size()));
        }
        std::vector<std::uint8_t> now(r.bytes.size());
        std::size_t got = 0;
        // Reads may return short; a zero or negative count means the stream cannot be read in
        // full.
        while (got < now.size()) {
            const s64 n =
                ntfs_attr_pread(na.get(), s64(got), s64(now.size() - got), now.data() + got);
            if (n <= 0) {
                return failed("cannot be read");
            }
            got += std::size_t(n);
        }
        if (now != r.bytes) {
            return failed("holds other bytes than were written");
        }
    }
    return 0;
}

} // namespace tarnwick::ntfs
