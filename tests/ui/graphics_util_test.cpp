// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "tarnwick/ui/graphics_util.h"

namespace tarnwick {
namespace {

TEST(RegionFromBitmap, APixelBelongsByItsValueOrByItsAlpha) {
    // Unpremultiplied, so that a transparent pixel may still carry colour.
    const quint32 values[] = {0x00000000, 0x00FF0000, 0x01000000, 0x7F112233,
                              0x80000000, 0xFFFFFFFF, 0x00000001};
    // The columns equal the number of values, so (x + y) % columns shifts the table one place per
    // row, and each value shows up in a different column on each of the three rows.
    const int columns = int(std::size(values));
    QImage image(columns, 3, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < columns; ++x)
            image.setPixel(x, y, values[(x + y) % columns]);

    struct Case {
        bool alphaTest;
        quint8 threshold;
    };
    // Value mode (alphaTest false) and three alpha thresholds: a pixel with zero alpha but some
    // colour bits set belongs only in value mode, and threshold 0 accepts every pixel because any
    // alpha is at least 0.
    for (const Case c : {Case{false, 1}, Case{true, 1}, Case{true, 0x80}, Case{true, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << "alpha test " << c.alphaTest << ", threshold " << int(c.threshold));
        const QRegion region = RegionFromBitmap(image, c.alphaTest, c.threshold);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < columns; ++x) {
                const quint32 v = image.pixel(x, y);
                // The expected membership is worked out from the pixel as read back, so the check
                // holds whatever the image format stores for each value.
                const bool belongs = c.alphaTest ? qAlpha(v) >= c.threshold : v != 0;
                EXPECT_EQ(region.contains(QPoint(x, y)), belongs) << x << "," << y;
            }
        }
    }
}

TEST(RegionFromBitmap, ShapesCompareEqualToTheSameAreaBuiltFromRectangles) {
    QImage image(30, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    EXPECT_TRUE(RegionFromBitmap(image, false).isEmpty());

    // A region built by value keeps opaque black, which is non-zero, and drops only the all-zero
    // transparent pixels.
    image.fill(Qt::black); // opaque black is not transparent black
    EXPECT_EQ(RegionFromBitmap(image, false), QRegion(0, 0, 30, 20));

    QPainter p(&image);
    // Source mode writes the transparent pixels as they are; the default SourceOver would blend
    // transparent over black and leave the black in place.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(5, 4, 10, 6, Qt::transparent);
    p.fillRect(20, 0, 3, 20, Qt::transparent);
    p.end();
    // QRegion equality compares the area covered, so it passes however RegionFromBitmap splits the
    // shape into rectangles.
    EXPECT_EQ(RegionFromBitmap(image, false),
              QRegion(0, 0, 30, 20) - QRegion(5, 4, 10, 6) - QRegion(20, 0, 3, 20));
}

} // namespace
} // namespace tarnwick
