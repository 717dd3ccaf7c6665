// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "tarnwick/search/find_file.h"
#include "tarnwick/search/finder_dialogs.h"
#include "tarnwick/ui/finder_boxes.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

// Network shares are not reached this way on Linux: the connection fails with
// the system's text, in the box the user sees.
TEST(FinderBoxes, AFailedNetworkConnectionIsShownInAMessageBox) {
    uitest::application();
    InstallFinderBoxes();
    QString caption, text;
    uitest::whenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    TFindFile finder;
    finder.SearchFolders() = {u"\\\\server\\share"};
    int added = 0;
    finder.OnAddFile = [&](const auto&, const auto&, bool&) { ++added; };
    finder.Execute();
    EXPECT_EQ(caption, "Error while connecting!");
    EXPECT_EQ(text, "An error occured while connecting:\r\nThe request is not supported");
    EXPECT_EQ(added, 0);
    setFinderMessageBox(nullptr);
    setFinderExceptionDisplay(nullptr);
}

} // namespace
} // namespace tarnwick
