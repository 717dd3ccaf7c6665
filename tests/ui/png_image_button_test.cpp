// SPDX-License-Identifier: GPL-3.0-or-later
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>

#include "tarnwick/ui/png_image_button.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

using uitest::moveMouse;
using uitest::pressLeft;
using uitest::releaseLeft;

// Drives a TPNGImageButton inside a filled window through simulated pointer moves, presses and
// releases. It then grabs the button's screen area to check which picture, glyph and caption
// pixels show. The fixture builds a 320 x 200 window with a known backdrop colour and a 40 x 20
// button at (20, 30), and shot() captures that rectangle with the parent beneath. Solid-colour
// pictures from filled() and withClearLeft() let one pixel's colour tell which state picture,
// transparent area or shifted content is painted. countOf() and inkBetween() summarise captions by
// counting pixels or bounding non-backdrop ones.
const QColor Backdrop(40, 90, 160);
const QColor Red(220, 30, 30);
const QColor Green(30, 200, 60);
const QColor Blue(20, 20, 230);
const QColor Yellow(240, 220, 20);
// Magenta matches none of the picture colours, so a pixel of this colour can only come from the
// glyph.
const QColor GlyphColor(255, 0, 255);

QImage filled(QSize size, const QColor& color) {
    // Premultiplied ARGB keeps an alpha channel, so withClearLeft can make columns fully
    // transparent.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Opaque, except for the first `clearColumns` columns, which are fully transparent.
QImage withClearLeft(QSize size, const QColor& color, int clearColumns) {
    QImage image = filled(size, color);
    QPainter p(&image);
    // Source mode writes the transparent value itself; the default SourceOver would blend
    // transparent over red and leave red.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(0, 0, clearColumns, size.height(), Qt::transparent);
    return image;
}

QString rgbAt(const QImage& image, int x, int y) {
    // Comparing #rrggbb names makes failing expectations print readable colours; name() drops
    // alpha, so only the colour is compared.
    return image.pixelColor(x, y).name();
}

class ImageButtonTest : public ::testing::Test {
protected:
    // The auto-filled backdrop gives pixels that the picture leaves transparent a known colour.
    // processEvents after show lets the window be shown and painted before the first grab.
    void SetUp() override {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Backdrop);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        window.resize(320, 200);
        // Parented to window, so the button is deleted with the window member.
        button = new TPNGImageButton(&window);
        button->setGeometry(20, 30, 40, 20);
        window.show();
        QCoreApplication::processEvents();
    }

    // Drains events posted during the test before the window member is destroyed.
    void TearDown() override { QCoreApplication::processEvents(); }

    // What the screen shows where the button is, the parent included.
    QImage shot() { return window.grab(button->geometry()).toImage(); }

    // Declared before window because members are built in declaration order, and a QWidget needs
    // the application object to exist first.
    QApplication& app = uitest::application();
    QWidget window;
    TPNGImageButton* button = nullptr;
};

// Only the normal picture is set. The hot look still shows red, so hot takes the normal picture.
// The down look shows backdrop where red was, so down takes the empty hot picture rather than
// normal.
TEST_F(ImageButtonTest, OnlyNormalPictureHotBorrowsItDownShowsNone) {
    button->setPictureNormal(filled({40, 20}, Red));
    button->setGlyph(filled({4, 4}, GlyphColor));
    button->setMarginLeft(20);

    QImage image = shot();
    EXPECT_EQ(rgbAt(image, 30, 2), Red.name());
    EXPECT_EQ(rgbAt(image, 20, 8), GlyphColor.name()); // glyph centred vertically: (20 - 4) / 2

    moveMouse(button, {30, 2});
    ASSERT_EQ(button->State(), TPNGImageButton::StateHot);
    image = shot();
    EXPECT_EQ(rgbAt(image, 30, 2), Red.name());

    pressLeft(button, {30, 2});
    ASSERT_EQ(button->State(), TPNGImageButton::StateDown);
    image = shot();
    EXPECT_EQ(rgbAt(image, 30, 2), Backdrop.name()) << "the empty hot picture is borrowed";
    // (20, 8) was the glyph's top-left before pressing; with the 2-pixel shift the glyph starts at
    // (22, 10) and (20, 8) shows backdrop.
    EXPECT_EQ(rgbAt(image, 20, 8), Backdrop.name());
    EXPECT_EQ(rgbAt(image, 22, 10), GlyphColor.name()) << "content moves 2 right and 2 down";
}

// Pictures are set by index in the order normal, hot, down, selected. The widget must take the
// largest width and the largest height among them, with a floor of 10 x 10, so 148 x 39 and 120 x
// 50 give 148 x 50. The position must stay unchanged and resizes are refused while the rule is on.
// Turning it off must restore the 200 x 80 set before.
TEST_F(ImageButtonTest, SizeFromImageTakesTheLargestSidesFixesThemAndGivesThemBack) {
    struct Case {
        const char* name;
        std::vector<QSize> pictures; // normal, hot, down, selected
        QSize expected;
    };
    const Case cases[] = {
        {"two pictures", {{148, 39}, {120, 50}}, {148, 50}},
        {"no pictures", {}, {10, 10}},
        {"pictures below the minimum", {{0, 0}, {0, 0}, {4, 6}}, {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGImageButton sized(&window);
        sized.setGeometry(5, 6, 200, 80);
        sized.show();
        for (std::size_t i = 0; i < c.pictures.size(); ++i)
            sized.setPicture(int(i), filled(c.pictures[i], Red));

        sized.setSizeFromImage(true);
        EXPECT_EQ(sized.size(), c.expected);
        EXPECT_EQ(sized.pos(), QPoint(5, 6));
        sized.resize(300, 300);
        EXPECT_EQ(sized.size(), c.expected);
        sized.setCaptionText(QStringLiteral("x")); // the rule runs again
        EXPECT_EQ(sized.grab().size(), c.expected);

        // Turning the rule off gives back the size set before it applied, and resizes work again.
        sized.setSizeFromImage(false);
        EXPECT_EQ(sized.size(), QSize(200, 80));
        sized.resize(150, 60);
        EXPECT_EQ(sized.size(), QSize(150, 60));
    }
}

// With full hover the whole rectangle counts, including the 20 transparent columns on the left. x
// = 40 and y = 20, one past the last pixel of a 40 x 20 widget, still count as inside; 41 and 21
// do not.
TEST_F(ImageButtonTest, FullHoverCountsTheRectangleWithItsRightAndBottomEdge) {
    button->setPictureNormal(withClearLeft({40, 20}, Red, 20));
    button->setPictureHot(filled({40, 20}, Green));
    button->setFullHover(true);
    // The grab's result is discarded; only the rendering it causes matters here.
    shot();
    struct Case {
        QPoint at;
        bool hot;
    };
    const Case cases[] = {
        {{0, 0}, true},   {{5, 5}, true},    {{40, 10}, true},  {{10, 20}, true},
        {{40, 20}, true}, {{41, 10}, false}, {{10, 21}, false}, {{-1, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x() << "," << c.at.y());
        // Moving far outside first returns the state to normal, so each case starts fresh rather
        // than from the previous case's hot state.
        moveMouse(button, {-30, -30});
        moveMouse(button, c.at);
        EXPECT_EQ(button->State(),
                  c.hot ? TPNGImageButton::StateHot : TPNGImageButton::StateNormal);
        // Column 30 is opaque in both pictures, so its colour shows which picture is painted.
        EXPECT_EQ(rgbAt(shot(), 30, 10), (c.hot ? Green : Red).name());
    }
}

// Without full hover only opaque pixels count. Columns 0 to 9 of the normal picture are clear, so
// (5, 5) stays normal, (10, 5) is the first opaque column and turns hot, and (9, 19) is back on
// the clear strip.
TEST_F(ImageButtonTest, PointerOverATransparentPixelIsNotHot) {
    button->setPictureNormal(withClearLeft({40, 20}, Red, 10));
    button->setPictureHot(filled({40, 20}, Green));

    QImage image = shot();
    EXPECT_EQ(rgbAt(image, 5, 5), Backdrop.name());
    EXPECT_EQ(rgbAt(image, 25, 5), Red.name());

    moveMouse(button, {5, 5});
    EXPECT_EQ(button->State(), TPNGImageButton::StateNormal);
    moveMouse(button, {10, 5});
    EXPECT_EQ(button->State(), TPNGImageButton::StateHot);
    // Once hot, the fully green hot picture covers the formerly clear columns too.
    EXPECT_EQ(rgbAt(shot(), 5, 5), Green.name());
    moveMouse(button, {9, 19});
    EXPECT_EQ(button->State(), TPNGImageButton::StateNormal);
}

// A press over a transparent pixel leaves the state normal with red showing, yet the release at
// (6, 6) still emits clicked.
TEST_F(ImageButtonTest, PressOnATransparentPixelShowsNoDownStateButStillClicks) {
    button->setPictureNormal(withClearLeft({40, 20}, Red, 10));
    button->setPictureDown(filled({40, 20}, Blue));
    int clicks = 0;
    QObject::connect(button, &TPNGImageButton::clicked, button, [&clicks] { ++clicks; });
    shot();

    pressLeft(button, {5, 5});
    EXPECT_EQ(button->State(), TPNGImageButton::StateNormal);
    EXPECT_EQ(rgbAt(shot(), 25, 5), Red.name());
    releaseLeft(button, {6, 6});
    EXPECT_EQ(clicks, 1);

    // A press on the picture shows the down state; a release outside the
    // rectangle is no click and leaves it until the pointer is noticed again.
    moveMouse(button, {25, 5});
    pressLeft(button, {25, 5});
    EXPECT_EQ(button->State(), TPNGImageButton::StateDown);
    EXPECT_EQ(rgbAt(shot(), 25, 5), Blue.name());
    // Dragging out of the rectangle with the button held drops the look to normal, and dragging
    // back inside restores down.
    moveMouse(button, {60, 5}, Qt::LeftButton);
    EXPECT_EQ(button->State(), TPNGImageButton::StateNormal);
    moveMouse(button, {25, 5}, Qt::LeftButton);
    EXPECT_EQ(button->State(), TPNGImageButton::StateDown);
    releaseLeft(button, {60, 5});
    EXPECT_EQ(clicks, 1);
    // The Leave event stands in for the pointer being noticed again, and brings the state back to
    // normal.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->State(), TPNGImageButton::StateNormal);

    // A click inside shows the normal look until the next move.
    moveMouse(button, {25, 5});
    pressLeft(button, {25, 5});
    releaseLeft(button, {25, 5});
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(button->State(), TPNGImageButton::StateNormal);
}

// Selection overrides the pointer. The yellow selected picture shows with content shifted 2 right
// and 2 down. Pointer moves inside or outside and a press all leave StateSelected, and the grab
// stays identical.
TEST_F(ImageButtonTest, SelectedShowsItsPictureWithContentMovedWhateverThePointerDoes) {
    button->setPictureNormal(filled({40, 20}, Red));
    button->setPictureSelected(filled({40, 20}, Yellow));
    button->setGlyph(filled({4, 4}, GlyphColor));
    button->setMarginLeft(20);

    button->setSelected(true);
    const QImage image = shot();
    EXPECT_EQ(rgbAt(image, 30, 2), Yellow.name());
    // Yellow rather than glyph colour, because the shifted glyph now starts at (22, 10).
    EXPECT_EQ(rgbAt(image, 20, 8), Yellow.name());
    EXPECT_EQ(rgbAt(image, 22, 10), GlyphColor.name());
    for (const QPoint at : {QPoint(30, 2), QPoint(-10, -10)}) {
        moveMouse(button, at);
        EXPECT_EQ(button->State(), TPNGImageButton::StateSelected);
    }
    pressLeft(button, {30, 2});
    EXPECT_EQ(button->State(), TPNGImageButton::StateSelected);
    EXPECT_EQ(shot(), image);

    // Back to what the held button over the picture means.
    button->setSelected(false);
    // The left button is still held over the picture from the earlier press, so clearing selection
    // yields the down state.
    EXPECT_EQ(button->State(), TPNGImageButton::StateDown);
}

// Counts pixels of exactly one colour.
int countOf(const QImage& image, const QColor& color) {
    // Compares rgb() values, so alpha is ignored, and anti-aliased caption edges in other shades
    // are not counted.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y).rgb() == color.rgb() ? 1 : 0;
    return n;
}

// Captions are drawn white on a dark plate picture. Once disabled, no white pixel may remain and
// the palette's disabled WindowText colour must appear. The plate stays unchanged, which is
// checked at two opposite corners.
TEST_F(ImageButtonTest, DisabledButtonGreysCaptionsButNotPictures) {
    const QColor plate(30, 30, 60);
    button->setGeometry(10, 10, 160, 50);
    button->setPictureNormal(filled({160, 50}, plate));
    QFont font = button->font();
    font.setPixelSize(16);
    button->setFont(font);
    button->setHeaderFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    button->setPalette(palette);
    button->setHeaderColor(Qt::white);
    button->setCaptionHeader(QStringLiteral("HEADER"));
    button->setCaptionText(QStringLiteral("TEXT"));

    const QImage enabled = shot();
    // More than 20 white pixels shows the captions were really drawn, so zero white later means
    // greying rather than missing text.
    EXPECT_GT(countOf(enabled, Qt::white), 20);
    EXPECT_EQ(rgbAt(enabled, 0, 0), plate.name());

    button->setEnabled(false);
    const QColor grey = QGuiApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    // If the disabled colour were white, the zero-white check could not tell greying from nothing.
    ASSERT_NE(grey.rgb(), QColor(Qt::white).rgb());
    const QImage disabled = shot();
    EXPECT_EQ(countOf(disabled, Qt::white), 0);
    EXPECT_GT(countOf(disabled, grey), 20);
    EXPECT_EQ(rgbAt(disabled, 0, 0), plate.name());
    EXPECT_EQ(rgbAt(disabled, 159, 49), plate.name());
}

// Bounding box of the pixels that differ from the backdrop, within some rows.
QRect inkBetween(const QImage& image, int top, int bottom) {
    // A null QRect united with a one-pixel rect becomes that pixel, so the box grows from empty;
    // it stays empty if the rows hold no ink.
    QRect box;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() != Backdrop.rgb())
                box |= QRect(x, y, 1, 1);
    return box;
}

// Header right-justified and text left-justified on a 200-wide button. The header's ink must start
// beyond x 150 and the text's ink must end before x 50. Centring the header must then put its ink
// centre within 3 of x 100.
TEST_F(ImageButtonTest, EachCaptionKeepsItsOwnAlignment) {
    button->setGeometry(10, 10, 200, 50);
    QFont font = button->font();
    font.setPixelSize(14);
    button->setFont(font);
    button->setHeaderFont(font);
    button->setCaptionHeader(QStringLiteral("WW"));
    button->setCaptionText(QStringLiteral("WW"));
    button->setCaptionHeaderAlign(TAlignment::taRightJustify);
    button->setCaptionTextAlign(TAlignment::taLeftJustify);

    // The two lines are stacked around the middle row.
    const QImage image = shot();
    // Rows 0 to 24 and 25 to 49 split the 50-pixel height at its middle, so each box holds one
    // caption.
    const QRect header = inkBetween(image, 0, 25);
    const QRect text = inkBetween(image, 25, 50);
    ASSERT_FALSE(header.isEmpty());
    ASSERT_FALSE(text.isEmpty());
    EXPECT_GT(header.left(), 150);
    EXPECT_LT(text.right(), 50);

    button->setCaptionHeaderAlign(TAlignment::taCenter);
    const QRect centred = inkBetween(shot(), 0, 25);
    EXPECT_NEAR(centred.center().x(), 100, 3);
}

// A 9 x 9 picture cut by the default 3-pixel borders: red corners (the
// top-left pixel transparent), green top and bottom edges, yellow left and
// right edges, a blue centre.
QImage nineSlicePicture() {
    QImage image(9, 9, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            // A coordinate below 3 or at least 6 lies in a border band; a pixel in a band on both
            // axes is a corner.
            const bool edgeX = x < 3 || x >= 6;
            const bool edgeY = y < 3 || y >= 6;
            const QColor color = edgeX && edgeY ? Red : edgeY ? Green : edgeX ? Yellow : Blue;
            image.setPixelColor(x, y, color);
        }
    }
    image.setPixelColor(0, 0, Qt::transparent);
    return image;
}

// Auto size stretches the picture to 60 x 40. The 3-pixel corners keep their size, edges stretch
// along one axis and the centre along both. So the right band is columns 57 to 59 and the bottom
// band rows 37 to 39, which puts (56, 36) in the centre.
TEST_F(ImageButtonTest, AutoSizeStretchesANineSlicePictureAndHitsTheWholeRectangle) {
    button->setGeometry(10, 10, 60, 40);
    button->setPictureNormal(nineSlicePicture());
    button->setAutoSize(true);

    const QImage image = shot();
    struct Pixel {
        int x, y;
        QColor color;
    };
    const Pixel expected[] = {
        {0, 0, Backdrop}, {1, 1, Red},    {2, 2, Red},    {59, 0, Red},    {0, 39, Red},
        {59, 39, Red},    {30, 0, Green}, {30, 2, Green}, {30, 39, Green}, {2, 20, Yellow},
        {57, 20, Yellow}, {3, 3, Blue},   {30, 20, Blue}, {56, 36, Blue},
    };
    for (const Pixel& p : expected)
        EXPECT_EQ(rgbAt(image, p.x, p.y), p.color.name()) << p.x << "," << p.y;

    // For all four states the hit region is the whole rectangle, the transparent top-left pixel
    // included.
    for (int state = 0; state < 4; ++state)
        EXPECT_EQ(button->HitRegion(state), QRegion(0, 0, 60, 40)) << state;

    // A change in place waits for the next setter. Without borders the
    // whole picture is the centre piece.
    button->Borders().Left = 0;
    button->Borders() = TBorders{0, 0, 0, 0};
    EXPECT_EQ(shot(), image);
    button->setBorders(button->Borders());
    const QImage restretched = shot();
    // With zero borders the 9 x 9 picture stretches whole, so (1, 1) falls on the enlarged
    // transparent pixel and (8, 20) on the widened yellow left band.
    EXPECT_EQ(rgbAt(restretched, 1, 1), Backdrop.name());
    EXPECT_EQ(rgbAt(restretched, 8, 20), Yellow.name());
    EXPECT_EQ(rgbAt(restretched, 30, 20), Blue.name());
}

// A green sibling lies beneath the button. Where the picture's 10 left columns are clear, the grab
// must show green. After moving the button off the sibling, it must show the window backdrop there
// instead.
TEST_F(ImageButtonTest, TransparentPixelsShowTheParentAndTheSiblingsBeneath) {
    auto* beneath = new QWidget(&window);
    beneath->setGeometry(0, 0, 100, 100);
    beneath->setAutoFillBackground(true);
    QPalette green = beneath->palette();
    green.setColor(QPalette::Window, Green);
    beneath->setPalette(green);
    beneath->show();
    // A child created later stacks above earlier ones, so without raise the sibling would cover
    // the button.
    button->raise();
    // The parent's own surface must be what shows, not the button's palette.
    QPalette black = button->palette();
    black.setColor(QPalette::Window, Qt::black);
    button->setPalette(black);
    button->setPictureNormal(withClearLeft({40, 20}, Red, 10));

    EXPECT_EQ(rgbAt(shot(), 5, 5), Green.name());
    // At (200, 120) the 40 x 20 button lies inside the 320 x 200 window and clear of the 100 x 100
    // sibling.
    button->move(200, 120);
    EXPECT_EQ(rgbAt(shot(), 5, 5), Backdrop.name());
    EXPECT_EQ(rgbAt(shot(), 25, 5), Red.name());
}

} // namespace
} // namespace tarnwick
