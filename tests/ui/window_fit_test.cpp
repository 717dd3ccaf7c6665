// SPDX-License-Identifier: GPL-3.0-or-later
// The window at its smallest and the viewer at any size: every control keeps
// its room, the viewer's buttons stay inside, the keyboard reaches everything.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QtTest/QTest>

#include "attached_volume.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/png_image_button.h"
#include "tarnwick/ui/results_model.h"
#include "tarnwick/ui/stream_kind_header.h"
#include "tarnwick/ui/stream_viewer.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

// Checks the main window at its minimum size, and the stream viewer it opens, for room,
// containment and keyboard reach. Each test first attaches a volume fixture built from a one-line
// stream or file spec, then builds and shows the window. The first test asserts on sibling
// geometry, then opens the viewer on a row it appends itself, resizes the window both ways, and
// drives Tab and Esc inside the viewer. The second walks the focus chain and presses Space on the
// help link. inWindow maps a widget's rectangle into window coordinates so that widgets with
// different parents can be compared.
QRect inWindow(const QWidget* widget, const QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

class WindowFitTest : public ::testing::Test {
protected:
    // The application must exist before any widget is built, so it is made here ahead of each test
    // body.
    void SetUp() override { uitest::application(); }
};

TEST_F(WindowFitTest, AtTheMinimumSizeNothingOverlapsAndTheViewerShowsAllItsControls) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"");
    TfrmTarnwick w;
    w.show();
    // The request is below the minimum, so Qt clamps it and the assertion below expects exactly
    // the minimum size.
    w.resize(250, 200);
    // Lets the pending resize and layout events run before geometry is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(w.size(), QSize(TfrmTarnwick::MinimumWidth, TfrmTarnwick::MinimumHeight));

    // Controls side by side in the same parent never cover each other (the
    // design's own neighbours share an edge pixel).
    using Controls = std::vector<QWidget*>;
    const Controls neighbours[] = {
        Controls{w.lblTitle, w.lblDescription, w.btnAttach, w.PNGImageButton1},
        Controls{w.rbFindOnWindowsFolder, w.rbFindOnAllNTFSDrives, w.rbFindOnFolder, w.edtPath,
                 w.btnBrowse, w.btnCancel, w.btnScan, w.cbIgonreADS},
        Controls{w.lvMain, w.imgWhatAreADS, w.lblWhatAreADS, w.btnRemoveADS,
                 w.btnViewStreamContents},
    };
    for (const auto& group : neighbours) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            const QWidget* a = group[i];
            // Hidden controls are skipped both as the outer and as the inner partner of a pair.
            if (!a->isVisible())
                continue;
            EXPECT_TRUE(a->parentWidget()->rect().contains(a->geometry()))
                << a->objectName().toStdString();
            EXPECT_GT(a->width(), 0) << a->objectName().toStdString();
            for (std::size_t j = i + 1; j < group.size(); ++j) {
                const QWidget* b = group[j];
                if (b->isVisible()) {
                    // Shrinking a by one pixel on every side lets neighbours share an edge: with a
                    // spanning x 0..99 and b starting at 99, the shrunk a ends at 98 and does not
                    // intersect.
                    EXPECT_FALSE(a->geometry().adjusted(1, 1, -1, -1).intersects(b->geometry()))
                        << a->objectName().toStdString() << " and "
                        << b->objectName().toStdString();
                }
            }
        }
    }
    EXPECT_GE(w.lvMain->height(), 60) << "the list keeps a few rows";

    // For a volume letter E the path becomes E:\a.txt, with stream s and size 3 matching the
    // fixture's "abc".
    w.model().append({std::u16string(1, char16_t(vol.letter())) + u":\\a.txt", u"s", 3});
    w.lvMain->setCurrentIndex(w.model().index(0, 0));
    // Opens the viewer on the current row set just above.
    w.miViewClick();
    TStreamViewer& viewer = *w.pnlViewADSContents;
    ASSERT_TRUE(viewer.isVisible());
    // If the viewer covers the list and the remove button, neither can take a click while it is
    // shown.
    EXPECT_TRUE(inWindow(&viewer, &w).contains(inWindow(w.lvMain, &w)))
        << "the list beneath cannot be clicked";
    EXPECT_TRUE(inWindow(&viewer, &w).contains(inWindow(w.btnRemoveADS, &w)));
    const QRect client = inWindow(w.centralWidget(), &w);
    const QWidget* parts[] = {viewer.memoADS(),    viewer.itemLabel(),  viewer.nameLabel(),
                              viewer.sizeLabel(),  viewer.copyButton(), viewer.saveButton(),
                              viewer.backButton(), viewer.kindHeader()};
    for (const QWidget* part : parts) {
        SCOPED_TRACE(part->objectName().toStdString());
        EXPECT_TRUE(viewer.rect().contains(part->geometry()));
        EXPECT_TRUE(client.contains(inWindow(part, &w)));
    }
    EXPECT_GE(viewer.memoADS()->height(), 30);
    const QRect buttons[] = {viewer.copyButton()->geometry(), viewer.saveButton()->geometry(),
                             viewer.backButton()->geometry()};
    for (const QWidget* label : {viewer.itemLabel(), viewer.nameLabel(), viewer.sizeLabel()})
        for (const QRect& b : buttons)
            EXPECT_FALSE(label->geometry().intersects(b)) << label->objectName().toStdString();

    // The viewer follows the window both ways.
    for (const QSize size : {QSize(1200, 900), QSize(700, 500)}) {
        w.resize(size);
        QCoreApplication::processEvents();
        // The viewer fills the group box, inset 8 pixels left, right and bottom and 16 at the top;
        // checking a larger and then a smaller size proves it shrinks as well as grows.
        EXPECT_EQ(viewer.geometry(), w.gbScan->rect().adjusted(8, 16, -8, -8));
        // QRect's bottomRight is inclusive, so this puts Back flush with the bottom and 6 pixels
        // in from the right edge.
        EXPECT_EQ(viewer.backButton()->geometry().bottomRight(),
                  QPoint(viewer.width() - 7, viewer.height() - 1))
            << "Back keeps to the corner";
    }

    // Tab stays among the viewer's controls; Esc from any of them leaves.
    QApplication::setActiveWindow(&w);
    viewer.backButton()->setFocus();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(viewer.isAncestorOf(QApplication::focusWidget()))
            << QApplication::focusWidget()->objectName().toStdString();
    }
    // Esc is sent to Copy rather than Back, so leaving does not depend on which button has focus.
    QTest::keyClick(viewer.copyButton(), Qt::Key_Escape);
    EXPECT_FALSE(viewer.isVisible());
}

TEST_F(WindowFitTest, TabReachesTheDocumentationButtonAndTheHelpLinkAndSpaceClicksIt) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    TfrmTarnwick w;
    w.show();
    QApplication::setActiveWindow(&w);
    QCoreApplication::processEvents();
    std::vector<QWidget*> reached;
    QWidget* start = w.edtPath;
    // Walks once around the focus chain back to edtPath; the cap of 200 ends the loop if the chain
    // never returns to the start.
    for (QWidget* next = start->nextInFocusChain(); next != start && reached.size() < 200;
         next = next->nextInFocusChain()) {
        // Only widgets whose policy accepts Tab focus count as reached.
        if ((next->focusPolicy() & Qt::TabFocus) != 0)
            reached.push_back(next);
    }
    for (QWidget* control : std::initializer_list<QWidget*>{w.PNGImageButton1, w.lblWhatAreADS}) {
        EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end())
            << control->objectName().toStdString();
    }
    w.lblWhatAreADS->setFocus();
    QTest::keyClick(w.lblWhatAreADS, Qt::Key_Space);
    // A popup object existing after Space shows that the key activated the link.
    EXPECT_NE(w.infoPopUp(), nullptr) << "Space follows the link";
}

} // namespace
} // namespace tarnwick
