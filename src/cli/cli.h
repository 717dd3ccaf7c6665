// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command-line companion. Exit status: 0 success, 1 when some item failed
// (each failure named on the error stream with its reason), 2 for a usage error.

#include <iosfwd>

namespace tarnwick::cli {

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace tarnwick::cli
