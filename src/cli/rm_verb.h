// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// rm: deletes the streams named on the command line or listed in a scan's
// JSON report, each only while its file is still the one named; --dry-run
// tells what would go and changes nothing.

#include <vector>

#include "options.h"
#include "session.h"

namespace tarnwick::cli {

extern const char* const rmUsage;
std::vector<OptionSpec> rmOptions();
int rmVerb(Session& session, const ParsedOptions& parsed);

} // namespace tarnwick::cli
