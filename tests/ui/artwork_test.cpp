// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "tarnwick/ui/artwork.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

// The pictures sit on the window's header: transparent around their rounded
// outline, opaque inside it.
TEST(Artwork, PicturesHaveTheirSizesAndATransparentOutline) {
    // The application object is set up before any picture or icon is made.
    uitest::application();
    struct Case {
        const char* name;
        QImage image;
        QSize size;
    };
    const Case cases[] = {
        {"logo", programLogo(), {48, 48}},
        {"large logo", programLogo(256), {256, 256}},
        {"header button", headerButtonPicture(), {148, 39}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.image.size(), c.size);
        EXPECT_TRUE(c.image.hasAlphaChannel());
        const int w = c.size.width();
        const int h = c.size.height();
        // All four corners are fully transparent, while the centre and a point at nine tenths of
        // the height are opaque; for the 148 by 39 button, these are (74, 19) and (74, 35).
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(qAlpha(c.image.pixel(corner)), 0) << corner.x() << "," << corner.y();
        EXPECT_EQ(qAlpha(c.image.pixel(w / 2, h / 2)), 255);
        EXPECT_EQ(qAlpha(c.image.pixel(w / 2, h * 9 / 10)), 255);
    }
    // The icon must offer the 256 by 256 size alongside the smaller ones.
    EXPECT_TRUE(applicationIcon().availableSizes().contains(QSize(256, 256)));
}

} // namespace
} // namespace tarnwick
