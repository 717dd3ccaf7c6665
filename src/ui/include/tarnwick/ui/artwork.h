// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own pictures, drawn in code so that no image files need to
// ship with it. Each call draws afresh.

#include <QIcon>
#include <QImage>

namespace tarnwick {

// The logo: a page with a stream running beside it, on a rounded blue tile.
// size x size pixels (48 at design size), transparent outside the tile.
QImage programLogo(int size = 48);

// The header button's picture: 148 x 39, a rounded green plate with the logo
// and "Tarnwick" over "Documentation"; transparent outside the plate.
QImage headerButtonPicture();

// The window and desktop icon: the logo at the usual icon sizes.
QIcon applicationIcon();

} // namespace tarnwick
