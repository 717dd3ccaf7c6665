// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pieces the command files share and the window does not need.

#include <QString>

#include "tarnwick/ui/stream_commands.h"

namespace tarnwick {

// "Please select at least one item before proceeding".
QString SelectHint();

// Whether the host lets a command start now.
bool mayStart(const CommandHost& host);

// Announces a command's run to the host for its lifetime.
class CommandRunScope {
public:
    CommandRunScope(CommandHost& host, CommandProgress& progress);
    ~CommandRunScope();
    CommandRunScope(const CommandRunScope&) = delete;
    CommandRunScope& operator=(const CommandRunScope&) = delete;

private:
    CommandHost& host_;
};

} // namespace tarnwick
