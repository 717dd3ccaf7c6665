// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The info verb: the record facts of one file or folder (its reference,
// times, attributes and every data stream, the main data too).

#include "options.h"
#include "session.h"

namespace tarnwick::cli {

extern const char* const infoUsage;
int runInfo(Session& session, const ParsedOptions& options);

} // namespace tarnwick::cli
