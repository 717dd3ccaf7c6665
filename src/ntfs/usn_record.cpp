// SPDX-License-Identifier: GPL-3.0-or-later
#include "ntfs/usn_record.h"

#include <algorithm>
#include <cstring>

#include "sources/byte_order.h"

namespace tarnwick::ntfs {

namespace {

using sources::littleEndian;

// Returned for a record whose length field reads cleanly but passes the end of the bytes given;
// parse compares the returned pointer against this one to tell "wait for more bytes" from real
// damage.
const char* const runsPast = "record runs past the bytes read";

// Where the fields after the two file references lie in each version.
struct Layout {
    // Each record holds two file references, its own and its parent's, so the fields after them
    // start at 8 + 2 * referenceSize.
    std::size_t referenceSize; // 8 in V2, 16 in V3
    std::size_t header;        // the fixed part, where the name may start
};

} // namespace

// Checks run cheapest first, and `length` is set as soon as the first 4 bytes are read, so the
// caller can judge a partial record. The checks are: version, header fit, 8-byte multiple, the
// 4096 cap, then the bytes given. Only after all of them pass are the fields copied into `record`,
// so on failure `record` keeps whatever it held.
const char* decodeUsnRecord(std::span<const std::uint8_t> bytes, platform::JournalRecord& record,
                            std::uint32_t& length) {
    length = 0;
    if (bytes.size() < 8) {
        return "shorter than a record header";
    }
    const std::uint8_t* b = bytes.data();
    length = std::uint32_t(littleEndian(b, 4));
    const auto major = std::uint16_t(littleEndian(b + 4, 2));
    Layout layout{};
    if (major == 2) {
        layout = {8, 60};
    } else if (major == 3) {
        layout = {16, 76};
    } else {
        return "not a version 2 or 3 record";
    }
    if (length < layout.header) {
        return "record length shorter than its header";
    }
    if (length % 8 != 0) {
        return "record length not a multiple of 8";
    }
    // This cap is checked before the bytes available, so a huge length field is reported as damage
    // rather than waited for by the scanner.
    if (length > maxUsnRecordLength) {
        return "record length beyond 4096 bytes";
    }
    if (length > bytes.size()) {
        return runsPast;
    }
    const std::size_t refs = 8;
    // For V2 the USN lies at 8 + 16 = 24, for V3 at 8 + 32 = 40; every later field is read
    // relative to this point.
    const std::size_t after = refs + 2 * layout.referenceSize; // the USN
    // In V3 each reference is 16 bytes; the upper 8 bytes of the record's own (at 16) and the
    // parent's (at 32) must be zero, so that the low 8 bytes alone carry the reference.
    if (layout.referenceSize == 16 &&
        (littleEndian(b + refs + 8, 8) != 0 || littleEndian(b + refs + 24, 8) != 0)) {
        return "a 128-bit file reference NTFS does not use";
    }
    const auto nameLength = std::size_t(littleEndian(b + after + 32, 2));
    const auto nameOffset = std::size_t(littleEndian(b + after + 34, 2));
    if (nameLength % 2 != 0) {
        return "name length odd";
    }
    // nameOffset must also clear the fixed header, so the name cannot overlap the fields above;
    // both sums are in size_t from 16-bit values and cannot wrap.
    if (nameOffset < layout.header || nameOffset + nameLength > length) {
        return "name outside the record";
    }
    record.version = major;
    record.reference = littleEndian(b + refs, 8);
    record.parent = littleEndian(b + refs + layout.referenceSize, 8);
    record.usn = littleEndian(b + after, 8);
    record.time = littleEndian(b + after + 8, 8);
    record.reasons = std::uint32_t(littleEndian(b + after + 16, 4));
    record.attributes = std::uint32_t(littleEndian(b + after + 28, 4));
    // Units are copied one by one from little-endian pairs, so nothing depends on the alignment or
    // byte order of the host.
    record.name.resize(nameLength / 2);
    for (std::size_t i = 0; i < record.name.size(); ++i) {
        record.name[i] = char16_t(littleEndian(b + nameOffset + 2 * i, 2));
    }
    return nullptr;
}

bool UsnJournalScanner::feed(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (stopped_) {
        return false;
    }
    // A call whose offset does not continue the buffered bytes starts a new stretch. parse(true)
    // first flushes what is left, so a record cut by the hole becomes damage. Clearing inDamage_
    // lets the new stretch report its own first damage.
    if (offset != base_ + pending_.size()) {
        // A hole: what was left before it ends there.
        parse(true);
        pending_.clear();
        base_ = offset;
        inDamage_ = false;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return parse(false);
}

void UsnJournalScanner::finish() {
    if (!stopped_) {
        parse(true);
    }
    // Also drops what parse left behind when the sink stopped it.
    pending_.clear();
}

void UsnJournalScanner::damaged(std::uint64_t offset, const char* why) {
    if (!inDamage_) {
        damage_.push_back({offset, why});
        inDamage_ = true;
    }
}

bool UsnJournalScanner::parse(bool atEnd) {
    std::size_t at = 0;
    // Records start 8-byte aligned in the stream.
    if (const std::size_t skew = std::size_t(base_ % 8)) {
        // Example: base_ = 13 gives skew 5, so parsing starts at index 3, stream offset 16. With
        // fewer than 3 bytes pending, everything pending is skipped.
        at = std::min(pending_.size(), 8 - skew);
    }
    platform::JournalRecord record;
    while (!stopped_ && at + 8 <= pending_.size()) {
        const std::uint8_t* p = pending_.data() + at;
        std::uint64_t word;
        // memcpy avoids an unaligned read, and a zero test does not depend on byte order.
        std::memcpy(&word, p, 8);
        if (word == 0) {
            // Padding or cleared space, not a record.
            at += 8;
            inDamage_ = false;
            continue;
        }
        std::uint32_t length = 0;
        const char* why = decodeUsnRecord(std::span(p, pending_.size() - at), record, length);
        if (!why) {
            inDamage_ = false;
            at += length;
            if (!record_(record)) {
                stopped_ = true;
            }
            continue;
        }
        // A record that could still be completed by later bytes has a readable length that is sane
        // and longer than what is pending; at the end of the data, nothing more will come, so it
        // is damage instead.
        const bool mayComplete = length <= maxUsnRecordLength && length % 8 == 0 &&
                                 length > pending_.size() - at && !atEnd;
        if (mayComplete && why == runsPast) {
            break; // the rest comes with the next bytes
        }
        // Damage advances one aligned step rather than by the bad length, so a valid record
        // starting 8 bytes later is still found; damaged() records only the first offset of each
        // run.
        damaged(base_ + at, why);
        at += 8;
    }
    if (atEnd && !stopped_ && at < pending_.size()) {
        // Trailing zeros are padding, consumed without a report; anything else left is a cut-off
        // record.
        const bool allZero = std::all_of(pending_.begin() + std::ptrdiff_t(at), pending_.end(),
                                         [](std::uint8_t c) { return c == 0; });
        if (!allZero) {
            damaged(base_ + at, "bytes cut off by the end of the data");
        }
        at = pending_.size();
    }
    // Only the consumed prefix goes; a partial record at the front stays for the next feed, and
    // base_ moves with it so stream offsets stay right.
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(at));
    base_ += at;
    return !stopped_;
}

} // namespace tarnwick::ntfs
