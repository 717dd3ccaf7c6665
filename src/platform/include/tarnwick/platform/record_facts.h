// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a file's record says about the file and each of its data streams:
// the file reference, both sets of times, attributes, and per stream its
// attribute id, residency, allocation and flags. Read only; where the
// platform cannot tell a field it stays as below ("known" flags false).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

struct StreamRecordFacts {
    std::u16string name; // empty for the main data
    std::uint16_t attributeId = 0;
    bool resident = false;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0; // bytes of clusters; 0 for a resident stream
    bool sparse = false, compressed = false, encrypted = false;
};

struct RecordTimes {
    bool known = false;
    // File times (100 ns since 1601, UTC).
    std::uint64_t created = 0, modified = 0, changed = 0, accessed = 0;
};

struct FileRecordFacts {
    bool known = false;          // false: nothing below was read
    std::uint64_t reference = 0; // record in the low 48 bits, sequence in the high 16
    bool isDirectory = false;
    DWORD attributes = 0; // $STANDARD_INFORMATION's file attributes
    std::uint32_t reparseTag = 0;
    RecordTimes standard;                   // $STANDARD_INFORMATION
    RecordTimes fileName;                   // the $FILE_NAME of the name the path lists
    std::vector<StreamRecordFacts> streams; // attribute order

    // Creation before the name's creation: a file's times set back by hand
    // (the name's times are not set by the usual calls).
    bool createdBeforeName() const {
        return standard.known && fileName.known && standard.created < fileName.created;
    }
    const StreamRecordFacts* stream(std::u16string_view name) const {
        for (const auto& s : streams) {
            if (s.name == name) {
                return &s;
            }
        }
        return nullptr;
    }
};

// The facts of the file or folder at the volume path `path` ("C:\dir\a",
// "C:\" for the root). 0, or a system error code: FileNotFound, ReadFault
// for a record that cannot be decoded, NotSupported where the platform
// cannot read records (facts.known stays false).
DWORD fileRecordFactsOf(const Path& path, FileRecordFacts& facts);

} // namespace tarnwick::platform
