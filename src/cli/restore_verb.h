// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// restore: writes streams kept by 'rm --keep-in' back into their files,
// through the same write session as a delete.

#include <vector>

#include "options.h"
#include "session.h"

namespace tarnwick::cli {

extern const char* const restoreUsage;
int restoreVerb(Session& session, const ParsedOptions& parsed);

} // namespace tarnwick::cli
