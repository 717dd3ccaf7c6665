// SPDX-License-Identifier: GPL-3.0-or-later
#include "skipped_status.h"

#include "tarnwick/platform/skipped_entries.h"

namespace tarnwick {

void forgetSkippedEntries() {
    platform::takeSkippedEntries();
}

QString takeSkippedEntriesSuffix() {
    std::size_t dropped = 0;
    const std::size_t count = platform::takeSkippedEntries(&dropped).size() + dropped;
    return count == 0 ? QString() : QStringLiteral(", %1 entries left out").arg(count);
}

} // namespace tarnwick
