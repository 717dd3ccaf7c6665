// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The diff verb: the streams of two letters of one source compared, e.g. a
// shadow copy and the live volume.

#include <vector>

#include "options.h"
#include "session.h"

namespace tarnwick::cli {

extern const char* const diffUsage;
std::vector<OptionSpec> diffOptions();
int runDiff(Session& session, const ParsedOptions& options);

} // namespace tarnwick::cli
