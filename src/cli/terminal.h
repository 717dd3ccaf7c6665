// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether standard error is a terminal (the progress line is only drawn on
// one). One file per system: terminal_posix.cpp, terminal_win32.cpp.

namespace tarnwick::cli {

bool stderrIsTerminal();

} // namespace tarnwick::cli
