#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tarnwick::cli {

// Attaches the sources in order and scans each whole through the stream scanner.
int runScan(std::ostream& out, std::ostream& err, bool progress,
            const std::vector<std::string>& sources, bool json, bool ignoreSafe);

} // namespace tarnwick::cli
