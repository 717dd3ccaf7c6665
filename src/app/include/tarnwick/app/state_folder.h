// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the program keeps what it leaves behind between runs.

#include <QString>

namespace tarnwick {

// The folder for the program's state, such as the stale log.txt removed at
// start: beside the executable when it runs from its build tree
// (`buildDir`), otherwise $XDG_STATE_HOME/tarnwick, or
// ~/.local/state/tarnwick when that variable is unset, empty or not an
// absolute path. The folder is not created.
QString stateFolder(const QString& executableDir, const QString& buildDir);

// The same for the running program.
QString stateFolder();

} // namespace tarnwick
