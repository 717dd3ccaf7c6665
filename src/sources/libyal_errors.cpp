// SPDX-License-Identifier: GPL-3.0-or-later
#include "libyal_errors.h"

namespace tarnwick::sources {

std::string innermostCause(const std::string& backtrace) {
    std::string out = backtrace.substr(0, backtrace.find('\n'));
    // Trailing full stops, carriage returns and spaces are removed, in any mix.
    while (!out.empty() && (out.back() == '.' || out.back() == '\r' || out.back() == ' ')) {
        out.pop_back();
    }
    // The caller's context replaces the function's name.
    const auto colon = out.find(": ");
    // "libewf_x: bad data" gives "bad data", but "Bad: data" keeps its prefix, because its first
    // character outside lower case, digits and underscore is not the colon.
    if (colon != std::string::npos && colon > 0 &&
        out.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == colon) {
        out = out.substr(colon + 2);
    }
    return out.empty() ? "unknown error" : out;
}

} // namespace tarnwick::sources
