// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBlock>

#include "tarnwick/ui/help_link.h"
#include "tarnwick/ui/info_popup.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

// Runs the window system's queued events and the deletes they caused.
void settle() {
    // Several rounds are run because an event handled in one round can post more events or deletes
    // that only a later round reaches.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        // Deferred deletes are sent explicitly, so a pop-up closed through deleteLater is really
        // gone and a QPointer to it reads null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A stand-in for the main window: the results group at 16,200 (305 high)
// with its list 24 pixels down inside it, as designed.
struct MainWindowStandIn {
    QWidget window;
    // group and list are children of window, so they are deleted with it and need no owner of
    // their own.
    QWidget* group = new QWidget(&window);
    QWidget* list = new QWidget(group);

    explicit MainWindowStandIn(QPoint at = {40, 30}) {
        window.resize(729, 540);
        group->setGeometry(16, 200, 697, 305);
        // The list sits 24 down inside the group; the placement tests read these 200 and 24
        // offsets back as the group and list positions.
        list->setGeometry(16, 24, 665, 241);
        window.move(at);
        window.show();
        window.activateWindow();
        // Settling lets the window be shown and become active before a pop-up is opened over it.
        settle();
    }
};

TEST(ADSInfoPopUp, ShowsItsThreeLinesInAWhiteBorderlessWindowFramedByItsShape) {
    uitest::application();
    MainWindowStandIn main;
    // A QPointer turns null when the pop-up is deleted; the tests use that to see whether it has
    // closed.
    QPointer<TADSInfoPopUp> popUp = ShowADSInfoPopUp(&main.window, main.group, main.list);
    settle();
    ASSERT_TRUE(popUp);

    const QTextDocument* text = popUp->MemoADSInfo->document();
    // Two paragraphs and the empty line between them, which is checked as an empty block.
    ASSERT_EQ(text->blockCount(), 3);
    EXPECT_EQ(text->findBlockByNumber(0).text(),
              QStringLiteral(
                  "Alternate Data Streams (ADS) are pieces of info hidden as metadata on files on "
                  "NTFS drives. They are not visible in Explorer and the size they take up is not "
                  "reported by Windows. Recent browser hijackers started using ADS to hide their "
                  "files, and very few anti-malware scanners detect this. Use Tarnwick to find and "
                  "remove these streams."));
    EXPECT_EQ(text->findBlockByNumber(1).text(), QString());
    EXPECT_EQ(text->findBlockByNumber(2).text(),
              QStringLiteral("Note: this application can also display legitimate ADS streams. "
                             "Don't delete streams if you are not completely sure they are "
                             "malicious!"));
    EXPECT_TRUE(popUp->MemoADSInfo->isReadOnly());
    EXPECT_EQ(popUp->MemoADSInfo->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    EXPECT_TRUE(popUp->isWindow());
    EXPECT_TRUE(popUp->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(popUp->parentWidget(), &main.window); // goes with the main window
    // At least the designed size; taller when the desktop font wraps the text
    // onto more lines (as the offscreen platform's font does), so that no line
    // is cut off.
    EXPECT_EQ(popUp->width(), 505);
    EXPECT_GE(popUp->height(), 121);
    // A scroll maximum of 0 means the grown height shows every wrapped line, with nothing left to
    // scroll to.
    EXPECT_EQ(popUp->MemoADSInfo->verticalScrollBar()->maximum(), 0) << "every line in view";

    const QImage shot = popUp->grab().toImage();
    // Both corners carry the frame colour and an inner point the white background, so the frame
    // follows the window's shape all the way round.
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(160, 160, 164));
    EXPECT_EQ(shot.pixelColor(504, popUp->height() - 1), QColor(160, 160, 164));
    EXPECT_EQ(shot.pixelColor(2, 60), QColor(Qt::white));
    popUp->close();
}

TEST(ADSInfoPopUp, PositionCentresOverTheWindowAndTheResultsGroupWithoutClamping) {
    struct Case {
        const char* name;
        QRect frame;
        int groupHeight;
        QPoint expected;
    };
    // Group at 200 and list at 24 inside it; pop-up 505 x 121.
    const Case cases[] = {
        {"design size", {100, 50, 745, 579}, 305, {220, 366}},
        {"odd width difference truncates", {0, 0, 746, 579}, 305, {120, 316}},
        {"window narrower than the pop-up", {0, 0, 400, 579}, 305, {-52, 316}},
        {"group lower than the pop-up", {0, 0, 745, 579}, 100, {120, 214}},
        {"past the left and bottom screen edges", {-600, 2000, 745, 579}, 305, {-480, 2316}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The design-size case: x = 100 + (745 - 505) / 2 = 220 and y = 50 + 200 + 24 + (305 -
        // 121) / 2 = 366. Integer division truncates toward zero, so (400 - 505) / 2 is -52 and
        // (100 - 121) / 2 is -10, which gives y = 214; negative or off-screen results are kept as
        // they are.
        EXPECT_EQ(adsInfoPopUpPosition(c.frame, 200, 24, c.groupHeight, {505, 121}), c.expected);
    }
}

TEST(ADSInfoPopUp, IsPlacedFromTheWindowFrameAndTheGroupAndListOffsets) {
    uitest::application();
    MainWindowStandIn main({70, 90});
    QPointer<TADSInfoPopUp> popUp = ShowADSInfoPopUp(&main.window, main.group, main.list);
    settle();
    ASSERT_TRUE(popUp);
    const QRect frame = main.window.frameGeometry();
    // The same formula is applied to the live frame, with the pop-up's real height, which may be
    // taller than 121.
    EXPECT_EQ(popUp->frameGeometry().topLeft(),
              QPoint(frame.left() + (frame.width() - 505) / 2,
                     frame.top() + 200 + 24 + (305 - popUp->height()) / 2));
    popUp->close();
}

TEST(ADSInfoPopUp, ClosesWhenItLosesActivationAndEachClickMakesANewOne) {
    uitest::application();
    MainWindowStandIn main;
    QPointer<TADSInfoPopUp> first = ShowADSInfoPopUp(&main.window, main.group, main.list);
    settle();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->isActiveWindow());

    // Working inside the pop-up keeps it.
    uitest::pressLeft(first->MemoADSInfo->viewport(), {20, 10});
    // Pressing and releasing at two points drags a selection inside the text; this must not count
    // as losing activation.
    uitest::releaseLeft(first->MemoADSInfo->viewport(), {60, 10});
    settle();
    ASSERT_TRUE(first);

    // A second click while one is shown: the new one takes activation from
    // the old, which goes.
    QPointer<TADSInfoPopUp> second = ShowADSInfoPopUp(&main.window, main.group, main.list);
    settle();
    // The first pop-up was deleted when the second took activation, so its QPointer is null.
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());

    // Another window of the desktop becomes active.
    QWidget other;
    other.show();
    other.activateWindow();
    settle();
    // Activation moving to a window that is not the pop-up deletes the pop-up too.
    EXPECT_FALSE(second);
}

// The help link opens the program's own page, never a web site.
class HelpLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::application();
        // The fake opener records each URL and returns answer_, so no real handler is started; the
        // opener it replaces is kept in previous_.
        previous_ = setUrlOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return answer_;
        });
    }
    // Restoring the previous opener keeps this fake from reaching tests that run later.
    void TearDown() override { setUrlOpener(previous_); }

    std::vector<QUrl> opened_;
    bool answer_ = true;

private:
    UrlOpener previous_;
};

TEST_F(HelpLinkTest, OpensTheDocumentationAsAFileUrlThatExists) {
    EXPECT_TRUE(OpenHelpPage());
    ASSERT_EQ(opened_.size(), 1u);
    const QUrl& url = opened_.front();
    EXPECT_EQ(url.scheme(), QStringLiteral("file"));
    const QFileInfo page(url.toLocalFile());
    EXPECT_TRUE(page.isFile()) << url.toString().toStdString();
    EXPECT_EQ(page.fileName(), QStringLiteral("index.html"));

    // With the opener reporting failure, OpenHelpPage passes that false on, and the URL is still
    // recorded.
    answer_ = false; // no handler for local pages: reported, nothing shown
    EXPECT_FALSE(OpenHelpPage());
}

TEST_F(HelpLinkTest, PrefersTheInstalledPageToTheSourceTree) {
    const QString sourcePage =
        QFileInfo(QStringLiteral(TARNWICK_SOURCE_DIR "/docs/index.html")).canonicalFilePath();
    ASSERT_FALSE(sourcePage.isEmpty());

    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QDir root(prefix.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("bin")));
    const QString bin = root.filePath(QStringLiteral("bin"));
    // With no share/doc/tarnwick under the prefix, the lookup falls back to the source tree's
    // page.
    EXPECT_EQ(FindHelpPage(bin), sourcePage);

    ASSERT_TRUE(root.mkpath(QStringLiteral("share/doc/tarnwick")));
    QFile installed(root.filePath(QStringLiteral("share/doc/tarnwick/index.html")));
    ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
    // An empty file is enough: only its existence and path are compared.
    installed.close();
    // The installed page is found relative to bin and wins over the source tree.
    EXPECT_EQ(FindHelpPage(bin), QFileInfo(installed).canonicalFilePath());
}

} // namespace
} // namespace tarnwick
