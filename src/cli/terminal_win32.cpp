// SPDX-License-Identifier: GPL-3.0-or-later
#include <io.h>
#include <stdio.h>

#include "terminal.h"

namespace tarnwick::cli {

bool stderrIsTerminal() {
    // _fileno gives the descriptor number behind the C stream, which _isatty tests.
    return ::_isatty(::_fileno(stderr)) != 0;
}

} // namespace tarnwick::cli
