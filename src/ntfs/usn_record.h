// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Change-journal records (USN_RECORD_V2 and V3) and the $J stream they fill.
// The bytes come from an image that may be hostile: every field is bounded by
// the record and the record by the bytes given.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tarnwick/platform/change_journal.h"

namespace tarnwick::ntfs {

// The longest record taken: a V3 record with a 255-unit name needs 586 bytes,
// and the system never lets a record cross a 4 KiB page.
inline constexpr std::size_t maxUsnRecordLength = 4096;

// Decodes the record at the start of `bytes`. Null on success, else why the
// bytes hold no record; `length` is the record's own length field then too
// when it could be read (0 otherwise).
const char* decodeUsnRecord(std::span<const std::uint8_t> bytes, platform::JournalRecord& record,
                            std::uint32_t& length);

// Splits the allocated stretches of a $J stream into records. The stream is
// sparse at the start and zero-filled where the system padded a page; both
// are passed over. Bytes that hold no record are reported once per stretch
// and skipped 8 bytes at a time (records are 8-byte aligned).
class UsnJournalScanner {
public:
    using RecordSink = std::function<bool(const platform::JournalRecord&)>;
    UsnJournalScanner(RecordSink record, std::vector<platform::JournalDamage>& damage)
        : record_(std::move(record)), damage_(damage) {}

    // Bytes of the stream at `offset`, in increasing order of offset; a gap
    // since the last call is a hole. False once the sink asked to stop.
    bool feed(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Ends the stream: a record cut off by its end or by a hole is damage.
    void finish();

private:
    bool parse(bool atEnd);
    void damaged(std::uint64_t offset, const char* why);

    RecordSink record_;
    std::vector<platform::JournalDamage>& damage_;
    std::vector<std::uint8_t> pending_; // bytes not yet parsed
    std::uint64_t base_ = 0;            // the stream offset of pending_[0]
    bool stopped_ = false;
    bool inDamage_ = false; // the last bytes looked at held no record
};

} // namespace tarnwick::ntfs
