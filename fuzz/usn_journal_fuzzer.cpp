// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target over the change-journal decoder: any bytes, cut into
// pieces anywhere and with holes between them, give records or damage,
// never a fault. Each record's name must lie inside the bytes given.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ntfs/usn_record.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes: where the input is cut, and how large a hole
    // follows the first piece.
    const std::size_t cut = data[0] % (size - 1);
    const std::uint64_t hole = std::uint64_t(data[1] % 4) * 8;
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);

    platform::JournalRecord record;
    std::uint32_t length = 0;
    if (!ntfs::decodeUsnRecord(bytes, record, length)) {
        if (length > bytes.size() || record.name.size() * 2 > length) {
            std::abort();
        }
    }
    std::vector<platform::JournalDamage> damage;
    std::size_t seen = 0;
    ntfs::UsnJournalScanner scanner(
        [&](const platform::JournalRecord& r) {
            if (r.name.size() * 2 > bytes.size()) {
                std::abort();
            }
            return ++seen < 10000;
        },
        damage);
    const std::uint64_t base = 8 * std::uint64_t(data[1]);
    const std::size_t first = std::min(cut, bytes.size());
    scanner.feed(base, bytes.first(first));
    scanner.feed(base + first + hole, bytes.subspan(first));
    scanner.finish();
    return 0;
}
