#include "scan_verb.h"

#include <ostream>

namespace tarnwick::cli {

int runScan(std::ostream&, std::ostream& err, bool, const std::vector<std::string>&, bool, bool) {
    err << "tarnwick-cli: scan is not available in this build\n";
    return 1;
}

} // namespace tarnwick::cli
