// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

// Filling the image with transparency leaves every pixel the artwork does not cover see-through.
QImage transparentImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Draws the logo into the 48 x 48 square at the painter's origin.
void drawLogo(QPainter& p) {
    // Coordinates are in 48-unit space; callers scale the painter before calling. The tile is a 44
    // x 44 rounded square inset by 2, and its vertical gradient spans exactly the tile, from y 2
    // to y 46.
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient tile(0, 2, 0, 46);
    tile.setColorAt(0, QColor(0x2f, 0x74, 0xc0));
    tile.setColorAt(1, QColor(0x16, 0x3a, 0x6b));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);

    // The page has its top-right corner cut along (26,9)-(33,16), and the fold triangle drawn next
    // fills that cut in a second shade.
    QPainterPath page;
    page.moveTo(11, 9);
    page.lineTo(26, 9);
    page.lineTo(33, 16);
    page.lineTo(33, 40);
    page.lineTo(11, 40);
    page.closeSubpath();
    p.setBrush(QColor(0xf5, 0xf8, 0xfc));
    p.drawPath(page);

    QPainterPath fold;
    fold.moveTo(26, 9);
    fold.lineTo(26, 16);
    fold.lineTo(33, 16);
    fold.closeSubpath();
    p.setBrush(QColor(0xbf, 0xcf, 0xe3));
    p.drawPath(fold);

    // Three rounded-cap lines, 5 units apart at y 21, 26 and 31, run from x 15 to x 29 across the
    // page.
    p.setPen(QPen(QColor(0x9a, 0xad, 0xc4), 1.6, Qt::SolidLine, Qt::RoundCap));
    for (const qreal y : {21.0, 26.0, 31.0})
        p.drawLine(QPointF(15, y), QPointF(29, y));

    // The hidden stream, running beside the page.
    QPainterPath stream;
    // Two joined cubic curves run from (38,9) to (40,43). They are stroked twice, wide and then
    // narrow on top, to give the line an outline. NoBrush keeps the open path from being filled.
    stream.moveTo(38, 9);
    stream.cubicTo(44, 15, 34, 21, 39, 27);
    stream.cubicTo(44, 33, 35, 38, 40, 43);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x38, 0xd6, 0xc4), 3.4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(stream);
    p.setPen(QPen(QColor(0xc8, 0xfa, 0xf3), 1.0, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(stream);
}

} // namespace

QImage programLogo(int size) {
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    // The scale maps the 48-unit drawing onto the image: for size 16 the factor is 1/3, for size
    // 256 it is about 5.33.
    p.scale(size / 48.0, size / 48.0);
    drawLogo(p);
    return image;
}

QImage headerButtonPicture() {
    // The plate's rectangle is inset by half a pixel so that its 1-pixel border falls on pixel
    // centres and fills exactly the 148 x 39 image.
    QImage image = transparentImage(148, 39);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient plate(0, 0, 0, 39);
    plate.setColorAt(0, QColor(0x3c, 0x9a, 0x6a));
    plate.setColorAt(1, QColor(0x1f, 0x5e, 0x40));
    p.setPen(QPen(QColor(0x17, 0x4a, 0x32), 1));
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(0.5, 0.5, 147, 38), 8, 8);

    // save and restore limit the logo's translation and 28/48 scaling to the logo, so the text
    // below is drawn in plain pixels. The logo covers about x 5 to x 33.
    p.save();
    p.translate(5, 5.5);
    p.scale(28.0 / 48.0, 28.0 / 48.0);
    drawLogo(p);
    p.restore();

    p.setPen(Qt::white);
    QFont title;
    title.setPixelSize(14);
    title.setBold(true);
    p.setFont(title);
    // Both text boxes start at x 38, just right of the logo, and end at x 144, inside the plate's
    // edge.
    p.drawText(QRect(38, 4, 106, 17), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tarnwick"));
    QFont subtitle;
    subtitle.setPixelSize(10);
    p.setFont(subtitle);
    p.setPen(QColor(0xde, 0xf5, 0xe8));
    p.drawText(QRect(38, 20, 106, 14), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Documentation"));
    return image;
}

QIcon applicationIcon() {
    QIcon icon;
    // Each size is drawn at its own resolution instead of being scaled down from one large image.
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(programLogo(size)));
    return icon;
}

} // namespace tarnwick
