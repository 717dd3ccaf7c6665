// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>

#include "tarnwick/ui/dialogs.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

// Checks that ApplyMessageFont gives a form and its plain child label the desktop's general font.
// A child that set its own font has only the family replaced, and keeps its pixel size, bold and
// italic.
TEST(ApplyMessageFont, FormTakesTheDesktopFontAndOwnFontsKeepTheirSizeAndStyle) {
    uitest::application();
    QWidget form;
    form.setFont(QFont(QStringLiteral("Designed Face"), 20));
    auto* plain = new QLabel(QStringLiteral("plain"), &form);
    auto* own = new QLabel(QStringLiteral("own"), &form);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    tahoma.setBold(true);
    tahoma.setItalic(true);
    own->setFont(tahoma);

    ApplyMessageFont(&form);

    const QFont desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // If the desktop family were Tahoma, the family check on the own-font label would pass even
    // with no change made.
    ASSERT_NE(desktop.family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(form.font(), desktop);
    EXPECT_EQ(plain->font(), desktop);
    EXPECT_EQ(own->font().family(), desktop.family());
    EXPECT_EQ(own->font().pixelSize(), 11);
    EXPECT_TRUE(own->font().bold());
    EXPECT_TRUE(own->font().italic());
}

} // namespace
} // namespace tarnwick
