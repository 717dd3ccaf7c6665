// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/graphics_util.h"

#include <vector>

namespace tarnwick {

namespace {

// Appends one row's runs, growing the previous band instead when the row
// repeats it. The result is the optimally banded form setRects wants, so the
// region compares equal to the same area built any other way.
void addRow(std::vector<QRect>& rects, std::size_t& bandStart, const std::vector<QRect>& row) {
    const std::size_t bandSize = rects.size() - bandStart;
    bool repeats = !rects.empty() && bandSize == row.size() &&
                   rects[bandStart].bottom() + 1 == row.front().top();
    for (std::size_t i = 0; repeats && i < row.size(); ++i)
        repeats = rects[bandStart + i].left() == row[i].left() &&
                  rects[bandStart + i].right() == row[i].right();
    if (repeats) {
        for (std::size_t i = bandStart; i < rects.size(); ++i)
            rects[i].setBottom(rects[i].bottom() + 1);
        return;
    }
    bandStart = rects.size();
    rects.insert(rects.end(), row.begin(), row.end());
}

} // namespace

QRegion RegionFromBitmap(const QImage& bitmap, bool alphaTest, quint8 threshold) {
    const QImage image = bitmap.format() == QImage::Format_ARGB32_Premultiplied ||
                                 bitmap.format() == QImage::Format_ARGB32
                             ? bitmap
                             : bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const quint32 least = quint32(threshold) << 24;
    auto belongs = [&](quint32 pixel) { return alphaTest ? pixel >= least : pixel != 0; };

    // Uniting the runs one by one would be quadratic in their number.
    std::vector<QRect> rects;
    std::size_t bandStart = 0;
    std::vector<QRect> row;
    for (int y = 0; y < image.height(); ++y) {
        const auto* pixels = reinterpret_cast<const quint32*>(image.constScanLine(y));
        row.clear();
        int x = 0;
        while (x < image.width()) {
            while (x < image.width() && !belongs(pixels[x]))
                ++x;
            const int start = x;
            while (x < image.width() && belongs(pixels[x]))
                ++x;
            if (x > start)
                row.emplace_back(start, y, x - start, 1);
        }
        if (!row.empty())
            addRow(rects, bandStart, row);
    }
    QRegion region;
    if (!rects.empty())
        region.setRects(rects.data(), int(rects.size()));
    return region;
}

} // namespace tarnwick
