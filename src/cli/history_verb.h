// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The history verb: the change journal's records of a volume or one file.

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "session.h"

namespace tarnwick::cli {

extern const char* const historyUsage;
std::vector<OptionSpec> historyOptions();
int runHistory(Session& session, const ParsedOptions& options);

// "2015-11-03T10:21:07.1234567Z" for a FILETIME (100 ns ticks since 1601).
std::string isoTime(std::uint64_t fileTime);
// The reason bits by name, joined by '|'; bits without a name as hex.
std::vector<std::string> reasonNames(std::uint32_t reasons);

} // namespace tarnwick::cli
