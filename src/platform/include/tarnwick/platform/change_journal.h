// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The change journal of an NTFS volume ($Extend\$UsnJrnl:$J): one record per
// change the system logged, in USN order, read without writing anything.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

// The reason bits of a journal record.
namespace usn_reason {
inline constexpr std::uint32_t DataOverwrite = 0x00000001;
inline constexpr std::uint32_t DataExtend = 0x00000002;
inline constexpr std::uint32_t DataTruncation = 0x00000004;
inline constexpr std::uint32_t NamedDataOverwrite = 0x00000010;
inline constexpr std::uint32_t NamedDataExtend = 0x00000020;
inline constexpr std::uint32_t NamedDataTruncation = 0x00000040;
inline constexpr std::uint32_t FileCreate = 0x00000100;
inline constexpr std::uint32_t FileDelete = 0x00000200;
inline constexpr std::uint32_t StreamChange = 0x00200000;
inline constexpr std::uint32_t Close = 0x80000000;
// The reasons that speak of named streams.
inline constexpr std::uint32_t NamedStreams =
    NamedDataOverwrite | NamedDataExtend | NamedDataTruncation | StreamChange;
} // namespace usn_reason

struct JournalRecord {
    std::uint64_t usn = 0;
    std::uint64_t time = 0; // FILETIME: 100 ns ticks since 1601, UTC
    std::uint32_t reasons = 0;
    std::uint64_t reference = 0; // record number (low 48 bits) and sequence (high 16)
    std::uint64_t parent = 0;
    std::uint32_t attributes = 0;
    std::uint16_t version = 0; // 2 or 3
    std::u16string name;
};

// A stretch of the journal that holds no record that could be read.
struct JournalDamage {
    std::uint64_t offset = 0; // in the $J stream
    std::string why;
};

// Reads the journal of the volume behind `letter`, calling `record` for each
// record in order until it returns false. Stretches that hold bytes but no
// readable record are added to `damage`. 0, or FileNotFound when the volume
// keeps no journal, NotSupported where the platform cannot read it.
DWORD readChangeJournal(char16_t letter, const std::function<bool(const JournalRecord&)>& record,
                        std::vector<JournalDamage>& damage);

} // namespace tarnwick::platform
