// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Puts the window's message boxes behind the finder's seams, so that a failed
// network connection and an error that escapes a search reach the user.

namespace tarnwick {

void InstallFinderBoxes();

} // namespace tarnwick
