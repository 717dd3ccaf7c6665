// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The part of a scan's final status that says how many entries the walk had
// to leave out (damaged records, folders that loop back up the tree).

#include <QString>

namespace tarnwick {

// Forgets what earlier work left out, so that the next count is one scan's.
void forgetSkippedEntries();

// ", 1 entry left out", ", N entries left out", or nothing when none
// were; forgets them.
QString takeSkippedEntriesSuffix();

} // namespace tarnwick
