// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keyboard access for controls that are drawn, not buttons (the header's
// image button, the help link): Tab reaches them, Space and Enter click
// them, and a dotted frame shows where the focus is.

#include <functional>

class QWidget;

namespace tarnwick {

void makeKeyboardClickable(QWidget* control, std::function<void()> click);

} // namespace tarnwick
