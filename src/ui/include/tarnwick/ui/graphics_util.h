// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bitmap helpers of the image button.

#include <QImage>
#include <QRegion>

namespace tarnwick {

// The pixels of a 32-bit image that belong, as a region of one-pixel-high runs.
// With alphaTest a pixel belongs when its alpha is at least threshold; without
// it, when its 32-bit value is not 0 (anything but transparent black).
// Images in other formats are read as premultiplied ARGB.
QRegion RegionFromBitmap(const QImage& bitmap, bool alphaTest, quint8 threshold = 1);

} // namespace tarnwick
