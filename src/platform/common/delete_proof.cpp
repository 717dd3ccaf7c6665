// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/delete_proof.h"

#include <algorithm>

#include "tarnwick/platform/text.h"

namespace tarnwick::platform {

namespace {

// Linear search for the first stream whose name matches exactly, with no case folding; null when
// none does.
const StreamInfo* exactly(const FileStreams& streams, std::u16string_view name) {
    const auto found = std::find_if(streams.streams.begin(), streams.streams.end(),
                                    [&](const StreamInfo& s) { return s.name == name; });
    return found == streams.streams.end() ? nullptr : &*found;
}

std::string quoted(const std::u16string& name) {
    // An empty stream name stands for the unnamed data stream.
    return name.empty() ? std::string("the main data") : "the stream '" + toUtf8(name) + "'";
}

DeleteProof refused(std::string why) {
    return {false, std::move(why)};
}

} // namespace

// Checks run in a fixed order, and the first failure is the reason returned. Every deleted name
// must have existed before. The file must be readable again and still be the same file reference.
// No deleted name may remain. Every other stream from before must still be there at its old size.
// Streams found only after the delete are not looked at. A deleted name listed twice is simply
// checked twice.
DeleteProof proveDelete(const StreamsSeen& before, const std::optional<StreamsSeen>& after,
                        std::span<const std::u16string> deleted) {
    const auto wasDeleted = [&](const std::u16string& name) {
        return std::find(deleted.begin(), deleted.end(), name) != deleted.end();
    };
    for (const std::u16string& name : deleted) {
        if (!exactly(before.inventory, name)) {
            return refused(quoted(name) + " was not there before the delete");
        }
    }
    if (!after) {
        return refused("the file could not be read again after the delete");
    }
    if (after->reference != before.reference) {
        return refused("the path leads to another file than before the delete");
    }
    for (const std::u16string& name : deleted) {
        if (exactly(after->inventory, name)) {
            return refused(quoted(name) + " is still there after the delete");
        }
    }
    for (const StreamInfo& kept : before.inventory.streams) {
        if (wasDeleted(kept.name)) {
            continue;
        }
        const StreamInfo* now = exactly(after->inventory, kept.name);
        if (!now) {
            return refused(quoted(kept.name) + " is gone as well");
        }
        if (now->size != kept.size) {
            return refused(quoted(kept.name) + " changed size from " + std::to_string(kept.size) +
                           " to " + std::to_string(now->size) + " bytes");
        }
    }
    return {true, {}};
}

} // namespace tarnwick::platform
