// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include "terminal.h"

namespace tarnwick::cli {

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

} // namespace tarnwick::cli
