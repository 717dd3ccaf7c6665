// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The resident named streams of one file with many streams, read in one pass
// over its attributes. Opening each stream by name searches the file's
// attributes from the start again, so reading every stream of a file would
// cost the square of their number; this makes it linear.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ntfs3g.h"

namespace tarnwick::ntfs {

class ResidentStreams {
public:
    void clear();
    // The bytes of the stream `name` of the file at mref when it is resident,
    // unflagged and found where a search by name would find it; nullptr when
    // it must be read the usual way.
    const std::vector<std::uint8_t>* find(ntfs_volume* vol, std::uint64_t mref,
                                          std::u16string_view name);

private:
    void fill(ntfs_volume* vol, std::uint64_t mref);

    std::uint64_t mref_ = ~std::uint64_t(0);
    std::unordered_map<std::u16string, std::vector<std::uint8_t>> values_;
};

} // namespace tarnwick::ntfs
