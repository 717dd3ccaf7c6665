// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target over the $MFT record decoder alone: any bytes, taken as
// a record of 1024 or 4096 bytes, give a decode or a refusal, never a read
// outside the record; every view a decode hands out lies inside it.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ntfs/record.h"

using namespace tarnwick::ntfs::record;

namespace {

void inside(const std::vector<unsigned char>& record, const unsigned char* at, std::size_t bytes) {
    if (bytes != 0 && (at < record.data() || at + bytes > record.data() + record.size())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The record size follows the input's: a record is padded with zeros.
    const std::size_t recordSize = size > 1024 ? 4096 : 1024;
    std::vector<unsigned char> record(recordSize, 0);
    std::memcpy(record.data(), data, std::min(size, recordSize));
    Decoded decoded;
    if (decode(record, decoded) != Rejection::None) {
        return 0;
    }
    std::uint64_t sink = 0;
    for (const Attribute& a : decoded.attributes) {
        inside(record, a.at, a.length);
        inside(record, a.name().bytes, 2 * a.name().units);
        inside(record, a.value().data(), a.value().size());
        inside(record, a.runs().data(), a.runs().size());
        sink +=
            a.dataSize() + a.allocatedSize() + a.initializedSize() + std::uint64_t(a.lowestVcn());
    }
    for (const FileName& n : decoded.names) {
        inside(record, n.name.bytes, 2 * n.name.units);
        sink += n.name.text().size();
    }
    for (const ListEntry& e : decoded.list) {
        inside(record, e.name.bytes, 2 * e.name.units);
        sink += e.name.text().size();
    }
    volatile std::uint64_t kept = sink;
    (void)kept;
    return 0;
}
