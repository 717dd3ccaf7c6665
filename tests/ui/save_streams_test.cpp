// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "attached_volume.h"
#include "command_host_support.h"
#include "output_file.h"
#include "safe_file_names.h"
#include "scripted_dialogs.h"
#include "scripted_platform.h"

namespace tarnwick {
namespace {

using uitest::fileBytes;
using uitest::HostUnderTest;
using uitest::onDrive;

// Tests how file streams from the result list are saved into a chosen folder. It covers name
// cleaning, the output file and folder objects and the per-run name set. It also runs the save
// commands through a scripted host, a scripted folder dialog and sometimes a scripted platform.
// Each command test attaches a volume described by a small script, adds rows to the host's model
// and answers the folder picker. It then checks the output files byte for byte, the recorded
// status lines and what was left untouched. writeFile plants earlier files, and tskStream reads a
// stream back through the fixture's listing for comparison.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

std::string tskStream(const std::filesystem::path& image, const std::string& path,
                      const std::string& stream) {
    // Returns the bytes of the first entry whose path and stream both match, or a fixed marker
    // string when none does.
    for (const auto& e : fixtures::tskListing(image)) {
        if (e.path == path && e.stream == stream) {
            return fixtures::icatStream(image, e.address);
        }
    }
    return "<not listed>";
}

// SafeFileName replaces path separators, drive colons, reserved characters, control characters and
// lone surrogates with one underscore each. Trailing dots and spaces are replaced too, a device
// name such as CON or lpt1 before a dot gains a leading underscore, and an empty name becomes one
// underscore. In the last two cases 200 and 130 two-byte characters are both cut to 120, 240
// bytes.
TEST(SafeFileName, KeepsEveryNameAPlainFileNameInsideTheFolder) {
    struct Case {
        std::u16string name;
        QString safe;
    };
    const Case cases[] = {
        {u"setup.exe_Zone.Identifier", QStringLiteral("setup.exe_Zone.Identifier")},
        {u"a.txt_..\\..\\evil", QStringLiteral("a.txt_.._.._evil")},
        {u"a_../../etc/passwd", QStringLiteral("a_.._.._etc_passwd")},
        {u"x_C:\\Windows\\win.ini", QStringLiteral("x_C__Windows_win.ini")},
        {u"w<i>r|d?*\".txt_s", QStringLiteral("w_i_r_d___.txt_s")},
        {u"tab\there\x01\x7f", QStringLiteral("tab_here__")},
        {u"ends in dots. .", QStringLiteral("ends in dots___")},
        {u"..", QStringLiteral("__")},
        {u"", QStringLiteral("_")},
        {u"CON.txt_s", QStringLiteral("_CON.txt_s")},
        {u"lpt1 .x", QStringLiteral("_lpt1 .x")},
        {u"CON_s", QStringLiteral("CON_s")},
        {u"lone\xD800surrogate\xDC00", QStringLiteral("lone_surrogate_")},
        {u"pair_\U0001F600", QStringLiteral("pair_\U0001F600")},
        {std::u16string(200, u'\u00E9'), QString(120, QChar(0xE9))}, // 2 bytes each
        {std::u16string(130, u'\u00E9') + u"\U0001F600", QString(120, QChar(0xE9))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString());
        EXPECT_EQ(SafeFileName(c.name), c.safe);
    }
    // FileNamePart keeps what follows the last backslash, which is empty for a bare root.
    // StreamOutputName joins that part to the stream with an underscore, so the root gives _note.
    EXPECT_EQ(FileNamePart(u"C:\\"), u"");
    EXPECT_EQ(FileNamePart(u"C:\\Docs\\setup.exe"), u"setup.exe");
    EXPECT_EQ(StreamOutputName(u"C:\\Downloads\\setup.exe", u"Zone.Identifier"),
              QStringLiteral("setup.exe_Zone.Identifier"));
    EXPECT_EQ(StreamOutputName(u"C:\\", u"note"), QStringLiteral("_note"));
}

// A plain file already holding the name is overwritten on commit. A file created under the name
// after writing began makes commit fail and report nameTaken, and keeps its content in both modes.
// An OutputFolder opened before its folder is renamed and replaced by a link keeps writing into
// the renamed folder.
TEST(OutputFiles, NothingThatAppearsOrMovesWhileAFileIsWrittenIsReplacedOrFollowed) {
    QTemporaryDir temp;
    const QString folder = temp.path();
    const auto write = [](OutputFile& file, const QByteArray& bytes) {
        // Both open and write must succeed; a false from either stops the test at the caller's
        // ASSERT.
        return file.open() && file.write(bytes.constData(), std::size_t(bytes.size()));
    };
    // A plain file that held the name before is replaced: a save
    // overwrites its earlier output.
    writeFile(folder + QStringLiteral("/earlier"), "earlier");
    {
        OutputFile file(folder, QStringLiteral("earlier"));
        ASSERT_TRUE(write(file, "ours"));
        EXPECT_TRUE(file.commit()) << file.errorString().toStdString();
    }
    EXPECT_EQ(fileBytes(folder + QStringLiteral("/earlier")), "ours");
    // One that appears while the file is written is left alone, in either mode.
    for (const auto mode : {OutputFile::Mode::ReplacePlainFile, OutputFile::Mode::NewOnly}) {
        const QString late = folder + QStringLiteral("/late");
        // Removed first so the second mode does not start with the file the first mode's pass
        // planted.
        QFile::remove(late);
        OutputFile file(folder, QStringLiteral("late"), mode);
        ASSERT_TRUE(write(file, "ours"));
        writeFile(late, "theirs");
        EXPECT_FALSE(file.commit());
        EXPECT_TRUE(file.nameTaken());
        EXPECT_EQ(fileBytes(late), "theirs");
    }
    // The folder is held: renamed and replaced by a link mid-run, it still
    // receives the run's files, and the link's target gets nothing.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("picked")));
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("elsewhere")));
    const auto picked = std::make_shared<OutputFolder>(folder + QStringLiteral("/picked"));
    // Opened before the rename and the link, because the expectation is that the folder is held
    // from this moment.
    ASSERT_TRUE(picked->open());
    ASSERT_TRUE(QDir(folder).rename(QStringLiteral("picked"), QStringLiteral("moved")));
    ASSERT_TRUE(
        QFile::link(folder + QStringLiteral("/elsewhere"), folder + QStringLiteral("/picked")));
    OutputFile file(picked, QStringLiteral("x"));
    ASSERT_TRUE(write(file, "x"));
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(fileBytes(folder + QStringLiteral("/moved/x")), "x");
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/elsewhere/x")));
}

// pathFor only reports a free path and does not reserve it, so it gives the same answer until
// claim. After a claim the next free path adds " (2)", and a name differing only in letter case
// counts as taken too.
TEST(OutputNameSet, TheSecondClaimOfANameInOneRunGetsASuffix) {
    OutputNameSet names(QStringLiteral("/out"));
    const QString first = names.pathFor(QStringLiteral("a_s"));
    EXPECT_EQ(first, QStringLiteral("/out/a_s"));
    EXPECT_EQ(names.pathFor(QStringLiteral("a_s")), first) << "unclaimed names stay free";
    names.claim(first);
    EXPECT_EQ(names.pathFor(QStringLiteral("a_s")), QStringLiteral("/out/a_s (2)"));
    EXPECT_EQ(names.pathFor(QStringLiteral("A_S")), QStringLiteral("/out/A_S (2)"))
        << "a case-blind host would take it for the same file";
    names.claim(QStringLiteral("/out/a_s (2)"));
    // With a_s and a_s (2) both claimed, the counter moves on to 3.
    EXPECT_EQ(names.pathFor(QStringLiteral("a_s")), QStringLiteral("/out/a_s (3)"));
}

// Each test gets a fresh host, dialog responder and temporary folder containing an empty out
// subfolder as the save destination.
class SaveStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("out")));
    }
    QStringList outFiles() const {
        // Hidden and System entries are included so leftover temporary or dot files would still
        // show up.
        return QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    HostUnderTest h;
    ScriptedDialogResponder dialogs;
    // Must stay declared before out, whose initialiser calls temp.filePath; members are built in
    // declaration order.
    QTemporaryDir temp;
    QString out = temp.filePath(QStringLiteral("out"));
};

// Nine rows, eight ticked; u.txt is unticked and gone.txt names a stream the volume lacks. The
// rows for c.txt and the odd name have '/' or '\\' in their stream names and fail, so three rows
// fail in all. The two a.txt rows from different folders share an output name, and the second gets
// " (2)".
TEST_F(SaveStreamsTest, SaveCheckedWritesEachStreamsExactBytesUnderASafeDistinctName) {
    fixtures::AttachedVolume vol(R"(
        size 16M
        stream Docs/a.txt:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\n"
        stream Other/a.txt:Zone.Identifier "second\0folder\xff"
        stream :note "on the root"
        stream b.bin:empty ""
        stream big.bin:data size=3M random seed=7
        stream c.txt:../../evil "climb"
        stream "w<i>r|d?*.txt:s/x\\y" "odd"
        stream u.txt:unticked "not saved"
    )");
    const char16_t d = vol.letter();
    // The third argument is the stream's byte length, 26 here: "[ZoneTransfer]" 14, CR LF 2,
    // "ZoneId=3" 8, CR LF 2. The fourth is the tick.
    h.add(onDrive(d, u"\\Docs\\a.txt"), u"Zone.Identifier", 26, true);
    h.add(onDrive(d, u"\\Other\\a.txt"), u"Zone.Identifier", 14, true);
    h.add(onDrive(d, u""), u"note", 11, true);
    h.add(onDrive(d, u"\\b.bin"), u"empty", 0, true);
    h.add(onDrive(d, u"\\big.bin"), u"data", 3 << 20, true);
    h.add(onDrive(d, u"\\gone.txt"), u"missing", 5, true);
    h.add(onDrive(d, u"\\c.txt"), u"../../evil", 5, true);
    h.add(onDrive(d, u"\\w<i>r|d?*.txt"), u"s/x\\y", 3, true);
    h.add(onDrive(d, u"\\u.txt"), u"unticked", 9, false);
    // Planted beforehand: b.bin_empty must be replaced by the empty stream, and gone.txt_missing
    // must survive its failing row.
    writeFile(out + QStringLiteral("/b.bin_empty"), "from before the run");
    writeFile(out + QStringLiteral("/gone.txt_missing"), "kept");

    dialogs.answerFolder(QDir::toNativeSeparators(out));
    miSaveCheckedToDiskClick(h.host);

    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].text, QStringLiteral("Select Destination Folder"));
    EXPECT_EQ(outFiles(),
              (QStringList{"_note", "a.txt_Zone.Identifier", "a.txt_Zone.Identifier (2)",
                           "b.bin_empty", "big.bin_data", "gone.txt_missing"}))
        << "a stream path cannot carry '/' or '\\' in a stream name: those rows fail";
    EXPECT_EQ(fileBytes(out + "/a.txt_Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(fileBytes(out + "/a.txt_Zone.Identifier (2)"), QByteArray("second\0folder\xff", 14));
    EXPECT_EQ(fileBytes(out + "/_note"), "on the root");
    EXPECT_EQ(fileBytes(out + "/b.bin_empty"), "") << "replaced";
    EXPECT_EQ(fileBytes(out + "/gone.txt_missing"), "kept") << "a failed row writes nothing";
    // 3 MiB of seeded random data are compared with what the fixture's own listing reads from the
    // image, not with a literal.
    EXPECT_EQ(fileBytes(out + "/big.bin_data").toStdString(),
              tskStream(vol.image(), "big.bin", "data"));
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"out"})
        << "nothing written outside the chosen folder";

    // Expected statuses: the waiting line, one Processing line per ticked row in model order, then
    // the summary naming the first failing row.
    QStringList expected{QStringLiteral("Waiting for destination folder")};
    for (const ResultRow& row : h.model.rows()) {
        if (row.checked) {
            expected << QStringLiteral("Processing: ") + QString::fromStdU16String(row.file);
        }
    }
    expected << QStringLiteral("3 streams could not be saved to disk (gone.txt_missing: the stream "
                               "could not be opened)");
    EXPECT_EQ(h.statuses, expected);
    // Ticks are left as they were: all eight ticked rows stay checked after the run.
    EXPECT_EQ(h.model.checkedCount(), 8) << "the list is left as it was";
}

// Rows for stream s succeed and rows naming gone fail. One failure uses the singular "stream" and
// two use the plural; no failure gives a single success text.
TEST_F(SaveStreamsTest, OutcomeTextsCountFailedRows) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"");
    const std::u16string file = onDrive(vol.letter(), u"\\a.txt");
    struct Case {
        int good;
        int bad;
        QString status;
    };
    const Case cases[] = {
        {2, 0, QStringLiteral("All selected streams were saved to disk")},
        {2, 1,
         QStringLiteral(
             "1 stream could not be saved to disk (a.txt_gone: the stream could not be opened)")},
        {1, 2,
         QStringLiteral(
             "2 streams could not be saved to disk (a.txt_gone: the stream could not be opened)")},
    };
    for (const Case& c : cases) {
        // Only the model is cleared; out keeps the files of earlier cases, and only the status is
        // checked.
        h.model.clear();
        for (int i = 0; i < c.good; ++i) {
            h.add(file, u"s", 3, true);
        }
        for (int i = 0; i < c.bad; ++i) {
            h.add(file, u"gone", 3, true);
        }
        dialogs.answerFolder(out);
        miSaveCheckedToDiskClick(h.host);
        EXPECT_EQ(h.status(), c.status);
    }
}

// The selected row, index 1, is saved even though it is unticked, while the ticked rows 0 and 2
// are ignored; one saved row gets its own success text. Selecting row 2 then fails alone and
// writes nothing new.
TEST_F(SaveStreamsTest, SaveSelectedSavesTheSelectedRowWhateverIsTicked) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"\nstream a.txt:t \"ticked\"");
    const std::u16string file = onDrive(vol.letter(), u"\\a.txt");
    h.add(file, u"t", 6, true);
    h.add(file, u"s", 3, false);
    h.add(file, u"gone", 3, true);
    h.selected = 1;
    dialogs.answerFolder(out);
    miSaveSelectedToDiskClick(h.host);
    EXPECT_EQ(outFiles(), QStringList{"a.txt_s"});
    EXPECT_EQ(fileBytes(out + "/a.txt_s"), "abc");
    EXPECT_EQ(h.statuses, (QStringList{"Waiting for destination folder",
                                       "Processing: " + QString::fromStdU16String(file),
                                       "Stream successfully saved to disk"}));

    h.selected = 2;
    dialogs.answerFolder(out);
    miSaveSelectedToDiskClick(h.host);
    EXPECT_EQ(h.status(), QStringLiteral("1 stream could not be saved to disk (a.txt_gone: the "
                                         "stream could not be opened)"));
    EXPECT_EQ(outFiles(), QStringList{"a.txt_s"});
}

// An empty list gives no status and no picker. Rows with nothing ticked or selected give only the
// hint. Reaching the picker gives waiting then aborted. The picker count checks that the folder
// dialog opens only in those last cases.
TEST_F(SaveStreamsTest, NothingToSaveOrNoFolderAsksNothingFurther) {
    using Command = void (*)(CommandHost&);
    struct Case {
        const char* name;
        Command command;
        int rows;
        bool tick;
        int selected;
        bool cancel;
        QStringList statuses;
        std::size_t pickers;
    };
    const QString hint = QStringLiteral("Please select at least one item before proceeding");
    const QString waiting = QStringLiteral("Waiting for destination folder");
    const QString aborted = QStringLiteral("Process aborted");
    const Case cases[] = {
        {"checked, empty list", miSaveCheckedToDiskClick, 0, false, -1, false, {}, 0},
        {"checked, none ticked", miSaveCheckedToDiskClick, 2, false, 0, false, {hint}, 0},
        {"checked, cancelled", miSaveCheckedToDiskClick, 2, true, -1, true, {waiting, aborted}, 1},
        {"selected, empty list", miSaveSelectedToDiskClick, 0, false, -1, false, {}, 0},
        {"selected, none selected", miSaveSelectedToDiskClick, 2, true, -1, false, {hint}, 0},
        {"selected, cancelled",
         miSaveSelectedToDiskClick,
         2,
         false,
         1,
         true,
         {waiting, aborted},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostUnderTest host;
        // Given no folder answer; the cases that reach the picker expect the run to end as
        // aborted.
        ScriptedDialogResponder picker;
        for (int i = 0; i < c.rows; ++i) {
            host.add(u"C:\\a.txt", u"s", 3, c.tick);
        }
        host.selected = c.selected;
        c.command(host.host);
        EXPECT_EQ(host.statuses, c.statuses);
        EXPECT_EQ(picker.requests().size(), c.pickers);
    }
    // None of the cases may write into the fixture's out folder.
    EXPECT_TRUE(outFiles().isEmpty());
}

// Four names are pre-made in out: a link to an existing file, a link to a missing target and a
// folder. Saving under them must fail without touching the target or creating the missing one, and
// ok must still save. The summary counts three and cites the first failure, the link.
TEST_F(SaveStreamsTest, NeverWritesThroughALinkOrIntoAFolderThatIsNotThere) {
    fixtures::AttachedVolume vol(
        "stream a.txt:s \"new\"\nstream a.txt:x \"x\"\nstream a.txt:d \"d\"\nstream a.txt:ok "
        "\"fine\"");
    const std::u16string file = onDrive(vol.letter(), u"\\a.txt");
    const QString target = temp.filePath(QStringLiteral("target.txt"));
    const QString dangling = temp.filePath(QStringLiteral("made-by-a-save"));
    writeFile(target, "outside");
    ASSERT_TRUE(QFile::link(target, out + QStringLiteral("/a.txt_s")));
    ASSERT_TRUE(QFile::link(dangling, out + QStringLiteral("/a.txt_x")));
    ASSERT_TRUE(QDir(out).mkdir(QStringLiteral("a.txt_d")));
    h.add(file, u"s", 3, true);
    h.add(file, u"x", 1, true);
    h.add(file, u"d", 1, true);
    h.add(file, u"ok", 4, true);
    dialogs.answerFolder(out);
    miSaveCheckedToDiskClick(h.host);

    EXPECT_EQ(fileBytes(target), "outside");
    EXPECT_FALSE(QFileInfo::exists(dangling)) << "a dangling link is not followed either";
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/a.txt_s")).symLinkTarget(), target);
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/a.txt_x")).isSymLink());
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/a.txt_d")).isDir());
    EXPECT_EQ(fileBytes(out + QStringLiteral("/a.txt_ok")), "fine");
    EXPECT_EQ(h.status(), QStringLiteral("3 streams could not be saved to disk (a.txt_s: the name "
                                         "is held by a symbolic link)"));
    EXPECT_EQ(
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        (QStringList{"a.txt_d", "a.txt_ok", "a.txt_s", "a.txt_x"}))
        << "no temporary file is left behind";

    h.model.clear();
    h.add(file, u"ok", 4, true);
    // A folder path that does not exist makes the row fail with the folder-open error; its
    // system-supplied tail is checked only by prefix.
    dialogs.answerFolder(temp.filePath(QStringLiteral("removed since it was picked")));
    miSaveCheckedToDiskClick(h.host);
    EXPECT_TRUE(h.status().startsWith(QStringLiteral(
        "1 stream could not be saved to disk (a.txt_ok: the folder cannot be opened: ")))
        << h.status().toStdString();
}

// The scripted platform opens every file, returns one full chunk and then fails the next read. The
// 3 MiB row must leave no file behind and report a read error.
TEST_F(SaveStreamsTest, AReadFailurePartWayLeavesNoFile) {
    fixtures::ScriptedPlatform platform;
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
    h.add(u"C:\\a.txt", u"s", 3 << 20, true);
    dialogs.answerFolder(out);
    miSaveCheckedToDiskClick(h.host);
    // At least two reads shows the failure came part way, after a successful chunk.
    EXPECT_GE(reads, 2);
    EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(u' ').toStdString();
    EXPECT_TRUE(h.status().startsWith(
        QStringLiteral("1 stream could not be saved to disk (a.txt_s: read error")))
        << h.status().toStdString();
}

// Rows: a small stream, a 1 GiB sparse stream, then the small one again. A timer stops the run
// once progress reaches 1 percent. Only the first file may remain, the partial large file must be
// gone and the third row unsaved, and beginRun and endRun each fire once.
TEST_F(SaveStreamsTest, StopEndsTheRunBetweenChunksAndRemovesThePartialFile) {
    fixtures::AttachedVolume vol(R"(
        size 32M
        stream a.txt:s "abc"
        stream big.bin:data size=1G sparse
    )");
    const char16_t d = vol.letter();
    h.add(onDrive(d, u"\\a.txt"), u"s", 3, true);
    // A gigabyte of hole: long enough to copy that the stop always comes
    // while it is being copied, even on a loaded machine.
    h.add(onDrive(d, u"\\big.bin"), u"data", std::int64_t(1) << 30, true);
    h.add(onDrive(d, u"\\a.txt"), u"s", 3, true);
    CommandProgress* running = nullptr;
    int begun = 0;
    int ended = 0;
    h.host.beginRun = [&](CommandProgress& progress) {
        running = &progress;
        ++begun;
    };
    h.host.endRun = [&] {
        running = nullptr;
        ++ended;
    };
    // Stop once the large stream is partly copied: the window's thread is
    // free meanwhile, so the timer runs.
    QTimer stopper;
    stopper.setInterval(1);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        // running is non-null only between beginRun and endRun, so stop goes only to a live run,
        // and the timer stops itself so stop is sent once.
        if (running != nullptr && running->percent() >= 1) {
            running->stop();
            stopper.stop();
        }
    });
    stopper.start();
    dialogs.answerFolder(out);
    // The checks right after this call expect the run to have ended by the time it returns.
    miSaveCheckedToDiskClick(h.host);

    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(h.status(), QStringLiteral("Stopped: 1 of 3 streams were saved to disk"));
    EXPECT_EQ(outFiles(), QStringList{"a.txt_s"}) << "no partial or temporary file";
}

} // namespace
} // namespace tarnwick
