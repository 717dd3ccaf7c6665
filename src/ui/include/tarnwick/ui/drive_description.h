// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a drive letter is named to the user, in the folder picker and in the
// start-up status: the letter, the volume's label and, where letters stand
// for attached sources, the source ("D: Backup (/srv/disk.img)").

#include <QString>

namespace tarnwick {

// "D: Label (source)"; a part that is unknown or empty is left out ("D:").
QString DriveDescription(char16_t letter);

} // namespace tarnwick
