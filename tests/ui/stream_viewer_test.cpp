// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "attached_volume.h"
#include "command_host_support.h"
#include "scripted_dialogs.h"
#include "scripted_platform.h"
#include "tarnwick/ui/stream_viewer.h"

namespace tarnwick {
namespace {

using uitest::HostUnderTest;
using uitest::onDrive;

// The viewer is made a child of the "Scan Results" group box, which it covers when it is shown.
class StreamViewerTest : public ::testing::Test {
protected:
    HostUnderTest h;
    QGroupBox group{QStringLiteral("Scan Results")};
    TStreamViewer viewer{h.host, &group};
};

TEST_F(StreamViewerTest, ParkedHiddenUntilOpenedThenOverTheListUntilBack) {
    EXPECT_EQ(viewer.parentWidget(), &group);
    group.resize(697, 305); // its design size
    EXPECT_TRUE(viewer.isHidden());
    EXPECT_EQ(viewer.copyButton()->text(), QStringLiteral("Copy"));
    EXPECT_EQ(viewer.saveButton()->text(), QStringLiteral("Save to disk..."));
    EXPECT_EQ(viewer.backButton()->text(), QStringLiteral("Back"));

    h.add(u"C:\\a.txt", u"s", 3);
    // No row is selected, so View neither shows the viewer nor sets a status.
    viewer.miViewClick(); // nothing selected
    EXPECT_TRUE(viewer.isHidden());
    EXPECT_TRUE(h.statuses.isEmpty());

    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"");
    h.model.clear();
    h.add(onDrive(vol.letter(), u"\\a.txt"), u"s", 3);
    h.selected = 0;
    viewer.miViewClick();
    EXPECT_FALSE(viewer.isHidden());
    // The viewer fills the group's 697 by 305 area less 8 on each side, 16 at the top and 8 at the
    // bottom: 697 - 16 = 681 wide and 305 - 24 = 281 high.
    EXPECT_EQ(viewer.geometry(), QRect(8, 16, 681, 281));

    viewer.backButton()->click();
    EXPECT_TRUE(viewer.isHidden());
    EXPECT_EQ(viewer.pos(), QPoint(8, 16)) << "it stays where it was";
    // The memo joins lines with "\n" and ends with one, so "abc" reads back as "abc\n".
    EXPECT_EQ(viewer.memoText(), QStringLiteral("abc\n")) << "and keeps its text";
}

TEST_F(StreamViewerTest, ShowsTheStreamOneCharacterPerByteUpToTheFirstNul) {
    fixtures::AttachedVolume vol(R"(
        stream Docs/a.txt:crlf "one\r\ntwo\r\n"
        stream Docs/a.txt:nul "before\0after"
        stream Docs/a.txt:ansi "\x80\xe9\xff"
        stream Docs/a.txt:empty ""
        stream :root "on the root"
    )");
    const std::u16string file = onDrive(vol.letter(), u"\\Docs\\a.txt");
    struct Case {
        std::u16string file;
        std::u16string stream;
        std::int64_t size;
        // The text read back splits the stream at line breaks and ends with "\n": "one\r\ntwo\r\n"
        // gives the lines one, two and an empty one, so "one\ntwo\n\n". An empty stream gives an
        // empty memo with no break.
        QString memo; // as copied: lines joined by "\n"
    };
    const Case cases[] = {
        {file, u"crlf", 10, QStringLiteral("one\ntwo\n\n")},
        {file, u"nul", 12, QStringLiteral("before\n")},
        {file, u"ansi", 3, QStringLiteral("\u20AC\u00E9\u00FF\n")},
        {file, u"empty", 0, QString()},
        {onDrive(vol.letter(), u""), u"root", 11, QStringLiteral("on the root\n")},
        {file, u"deleted meanwhile", 5, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.stream).toStdString());
        h.model.clear();
        // A first row that is never selected ensures the viewer opens row 1 and not the first row.
        h.add(u"C:\\other", u"x", 1);
        h.add(c.file, c.stream, c.size);
        h.selected = 1;
        viewer.miViewClick();
        EXPECT_FALSE(viewer.isHidden());
        EXPECT_EQ(viewer.memoText(), c.memo);
        EXPECT_EQ(viewer.itemLabel()->text(),
                  QStringLiteral("Item: ") + QString::fromStdU16String(c.file));
        EXPECT_EQ(viewer.nameLabel()->text(),
                  QStringLiteral("ADS Name: ") + QString::fromStdU16String(c.stream));
        // The size label shows the row's size, not the bytes read: 12 for "nul" although only
        // "before" is shown, and 5 for the missing stream.
        EXPECT_EQ(viewer.sizeLabel()->text(), QStringLiteral("ADS Size: %1").arg(c.size));

        // The clipboard is filled first, so that copying an empty memo is seen to replace it with
        // empty text.
        QGuiApplication::clipboard()->setText(QStringLiteral("before copy"));
        viewer.copyButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.memo);
    }
}

TEST_F(StreamViewerTest, ALargeStreamIsShownUpToTheCapAndTheLabelSaysSo) {
    // The stream runs 4096 bytes past the cap, so it must be cut.
    constexpr std::int64_t size = std::int64_t(ViewerByteCap) + 4096;
    fixtures::AttachedVolume vol(
        "stream big.txt:log \"0123456789abcdef\" size=" + std::to_string(size) + " repeat");
    h.add(onDrive(vol.letter(), u"\\big.txt"), u"log", size);
    h.selected = 0;
    viewer.miViewClick();
    // The repeated 16-character pattern has no line break, so the memo is the cap's characters as
    // one line plus the closing "\n".
    EXPECT_EQ(viewer.memoText().size(), qsizetype(ViewerByteCap) + 1)
        << "the cap's characters and the closing line break";
    EXPECT_EQ(viewer.memoADS()->wordWrapMode(), QTextOption::WrapAnywhere)
        << "one word of a MiB would take minutes to wrap at word boundaries";
    EXPECT_EQ(viewer.sizeLabel()->text(),
              QStringLiteral("ADS Size: %1 (only the first %2 bytes are shown)")
                  .arg(size)
                  .arg(ViewerByteCap));
}

// A result is marked cut only when bytes remain past the cap before any NUL. Exactly cap bytes are
// not cut, 9 of 10 are cut, a NUL at 5 ends the text uncut although bytes follow, and a missing
// stream gives empty, uncut text.
TEST(ReadStreamText, CutsAtTheCapOnlyWhenTheStreamGoesOnWithoutANul) {
    fixtures::AttachedVolume vol(R"(
        stream a:ten "0123456789"
        stream a:nul "01234\0zzzzzzzzzz"
    )");
    const std::u16string file = onDrive(vol.letter(), u"\\a");
    struct Case {
        std::u16string suffix;
        std::uint64_t cap;
        QString text;
        bool cut;
    };
    const Case cases[] = {
        {u":ten", 10, QStringLiteral("0123456789"), false},
        {u":ten", 9, QStringLiteral("012345678"), true},
        {u":nul", 8, QStringLiteral("01234"), false},
        {u":missing", 8, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cap);
        const StreamText got = ReadStreamText(file, c.suffix, c.cap);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.cut, c.cut);
    }
}

TEST_F(StreamViewerTest, AStreamWhoseReadFailsOpensWithAnEmptyMemo) {
    fixtures::ScriptedPlatform platform;
    // Every open succeeds; the first read fills the whole buffer with 'x', and every later read
    // fails.
    platform.onCreateFile = [](const auto&) { return fixtures::ScriptedPlatform::someHandle(); };
    int reads = 0;
    platform.onReadFile = [&](void* buffer, platform::DWORD want, platform::DWORD& got) {
        if (reads++ == 0) {
            std::memset(buffer, 'x', want);
            got = want; // a first chunk, then the device fails
            return true;
        }
        return false;
    };
    platform::ScopedPlatform scoped(platform);
    // 3 << 20 bytes needs more than one read, so the failing second read is reached, as the reads
    // check confirms.
    h.add(u"C:\\a.txt", u"s", 3 << 20);
    h.selected = 0;
    viewer.miViewClick();
    EXPECT_FALSE(viewer.isHidden());
    // The chunk read before the failure is not shown; the memo is empty rather than partial.
    EXPECT_EQ(viewer.memoText(), QString());
    EXPECT_EQ(viewer.nameLabel()->text(), QStringLiteral("ADS Name: s"));
    EXPECT_GE(reads, 2);
}

TEST_F(StreamViewerTest, SaveToDiskSavesTheStreamOnShowEvenWhenTheListHasChanged) {
    fixtures::AttachedVolume vol("stream a.txt:shown \"shown bytes\"\nstream b.txt:other \"x\"");
    h.add(onDrive(vol.letter(), u"\\a.txt"), u"shown", 11);
    h.selected = 0;
    viewer.miViewClick();
    // The viewer must save the stream it shows, not whatever row the list now holds at that index.
    h.model.clear(); // a new scan started meanwhile
    h.add(onDrive(vol.letter(), u"\\b.txt"), u"other", 1);

    QTemporaryDir out;
    ScriptedDialogResponder dialogs;
    dialogs.answerFolder(out.path());
    viewer.saveButton()->click();
    // The saved file is named with the file's name, "_", and the stream name.
    EXPECT_EQ(uitest::fileBytes(out.filePath(QStringLiteral("a.txt_shown"))), "shown bytes");
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{"a.txt_shown"});
    EXPECT_EQ(h.status(), QStringLiteral("Stream successfully saved to disk"));
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// Control characters in names are written in a quoted form such as 'new'$'\n''line', so each label
// stays on one line. A path too wide for the label is elided with an ellipsis and given whole in
// the tool tip, while a label that fits has no tip.
TEST_F(StreamViewerTest, NamesShowOnOneVisibleLineAndALongPathIsElidedWithTheWholeInTheTip) {
    group.resize(697, 305);
    // The 400 'd' characters make the path far wider than the label.
    const std::u16string longPath = u"C:\\" + std::u16string(400, u'd') + u"\\end.txt";
    struct Case {
        std::u16string file, stream;
        QString item, name; // the labels' whole texts
    };
    const Case cases[] = {
        {u"C:\\a.txt", u"new\nline", QStringLiteral("Item: C:\\a.txt"),
         QStringLiteral("ADS Name: 'new'$'\\n''line'")},
        {u"C:\\bell\x07", u"plain", QStringLiteral("Item: 'C:\\bell'$'\\a'"),
         QStringLiteral("ADS Name: plain")},
        {longPath, u"s", QStringLiteral("Item: ") + QString::fromStdU16String(longPath),
         QStringLiteral("ADS Name: s")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.left(40).toStdString());
        h.model.clear();
        h.add(c.file, c.stream, 1);
        h.selected = 0;
        viewer.miViewClick();
        for (const auto& [label, whole] :
             {std::pair{viewer.itemLabel(), c.item}, std::pair{viewer.nameLabel(), c.name}}) {
            const QString shown = label->text();
            EXPECT_FALSE(shown.contains(u'\n'));
            // Whatever is shown must fit inside the label's width.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
            if (shown == whole) {
                EXPECT_TRUE(label->toolTip().isEmpty());
            } else {
                EXPECT_TRUE(shown.contains(QChar(0x2026))) << "elided: " << shown.toStdString();
                EXPECT_TRUE(label->toolTip().contains(whole.right(20))) << "the whole in the tip";
            }
        }
        // Only the long path is elided; the other item texts appear whole.
        EXPECT_EQ(viewer.itemLabel()->text() == c.item, c.file != longPath);
        EXPECT_EQ(viewer.nameLabel()->text(), c.name);
    }
}

} // namespace
} // namespace tarnwick
