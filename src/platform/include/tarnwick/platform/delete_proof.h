// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one rule by which a stream delete counts as done, whatever the volume:
// read the file again after the write-back, and the named streams are gone,
// every other stream is still there with its size, and the path still leads
// to the same file. Anything less (the file unreadable, the stream still
// there, another stream lost, another file in its place) is no proof.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarnwick/platform/volume.h"

namespace tarnwick::platform {

// A file's streams as read at one moment, and which file that was (its file
// reference, or whatever number the volume keeps for it).
struct StreamsSeen {
    std::uint64_t reference = 0;
    FileStreams inventory;
};

struct DeleteProof {
    bool proven = false;
    std::string reason; // when not proven, in words for the error detail
    explicit operator bool() const { return proven; }
};

// `after` is empty when the file could not be read again. `deleted`: every
// name removed from the file since `before` was read (exact names).
DeleteProof proveDelete(const StreamsSeen& before, const std::optional<StreamsSeen>& after,
                        std::span<const std::u16string> deleted);
inline DeleteProof proveDelete(const StreamsSeen& before, const std::optional<StreamsSeen>& after,
                               const std::u16string& deleted) {
    return proveDelete(before, after, std::span<const std::u16string>(&deleted, 1));
}

} // namespace tarnwick::platform
