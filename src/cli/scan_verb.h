// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scan verb: every stream of whole sources, or of one folder inside them,
// filtered by name, size and kind, with kind, download mark and hashes.

#include <vector>

#include "options.h"
#include "session.h"

namespace tarnwick::cli {

extern const char* const scanUsage;
std::vector<OptionSpec> scanOptions();

// Attaches the sources in order (each once) and scans each; 1 when a source
// was refused, a stream could not be read, output failed or the scan stopped.
int runScan(Session& session, const ParsedOptions& options);

} // namespace tarnwick::cli
