// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Entries a walk had to leave out, each with its reason: a name no volume path
// can carry, a record that cannot be read, a folder that cannot be listed, a
// folder that reappears below itself. Whoever leaves something out reports it
// here, so that nothing is skipped in silence; whoever shows results (the
// command-line companion, the window) takes the reports and names them.
//
// Reports are kept process-wide and in order; the list is bounded so that a
// damaged volume cannot exhaust memory (the count of dropped reports is kept).

#include <cstddef>
#include <string>
#include <vector>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

struct SkippedEntry {
    Path path;          // volume path of the entry, or of its folder
    std::string reason; // plain words, no error numbers
};

void reportSkippedEntry(Path path, std::string reason);

// The reports since the last call, oldest first; dropped is set to how many
// reports did not fit. Clears the list.
std::vector<SkippedEntry> takeSkippedEntries(std::size_t* dropped = nullptr);

} // namespace tarnwick::platform
