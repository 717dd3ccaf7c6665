// SPDX-License-Identifier: GPL-3.0-or-later
#include "skipped_status.h"

#include "tarnwick/platform/skipped_entries.h"

namespace tarnwick {

void forgetSkippedEntries() {
    // The returned entries are dropped; taking them empties the store, which is all that is needed
    // here.
    platform::takeSkippedEntries();
}

QString takeSkippedEntriesSuffix() {
    std::size_t dropped = 0;
    // The dropped count is added to the returned entries, so 3 returned and 2 dropped give ", 5
    // entries left out".
    const std::size_t count = platform::takeSkippedEntries(&dropped).size() + dropped;
    if (count == 0) {
        return {};
    }
    return count == 1 ? QStringLiteral(", 1 entry left out")
                      : QStringLiteral(", %1 entries left out").arg(count);
}

} // namespace tarnwick
