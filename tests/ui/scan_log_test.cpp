// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <cstring>

#include "attached_volume.h"
#include "command_host_support.h"
#include "process.h"
#include "scripted_dialogs.h"
#include "scripted_platform.h"

namespace tarnwick {
namespace {

using uitest::fileBytes;
using uitest::HostUnderTest;
using uitest::onDrive;

// Fixed moment that every stamped save below uses, so the log names are known in advance; its
// stamp text is the "141220129530" in the expected file names.
const QDateTime stamped(QDate(2012, 12, 14), QTime(9, 5, 30));

// Each test gets a scripted host, a dialog responder that installs itself for the fixture's
// lifetime and answers folder pickers from its queue, and a temporary folder that receives the
// logs.
class ScanLogTest : public ::testing::Test {
protected:
    // If the temporary folder could not be made, every file check below would be meaningless, so
    // the test stops here.
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    // Gives the path with native separators, as the status texts show it, so those texts can be
    // compared whole.
    QString logPath(const QString& name) const {
        return QDir::toNativeSeparators(QDir(temp.path()).filePath(name));
    }
    // Only files, sorted by name, so "Tarnwick.Log.141220129530 (2).txt" comes before
    // "Tarnwick.Log.141220129530.txt" because a space sorts before a dot.
    QStringList logs() const { return QDir(temp.path()).entryList(QDir::Files, QDir::Name); }

    HostUnderTest h;
    ScriptedDialogResponder dialogs;
    QTemporaryDir temp;
};

// The stamp is day, month, year, hour, minute and second joined with no padding and no separators.
// A one-digit day with a two-digit month can therefore give the same text as the reverse, and a
// zero second is written as a single 0.
TEST(LogTimeStamp, SixNumbersWithoutLeadingZeros) {
    EXPECT_EQ(LogTimeStamp(stamped), QStringLiteral("141220129530"));
    EXPECT_EQ(LogTimeStamp(QDateTime(QDate(2012, 1, 11), QTime(1, 1, 1))),
              QStringLiteral("1112012111"));
    EXPECT_EQ(LogTimeStamp(QDateTime(QDate(2012, 11, 1), QTime(1, 1, 1))),
              QStringLiteral("1112012111"));
    EXPECT_EQ(LogTimeStamp(QDateTime(QDate(2099, 10, 31), QTime(23, 59, 0))),
              QStringLiteral("3110209923590"));
}

// Two saves in the same second must both survive: the second save takes " (2)" before the
// extension and does not overwrite the first. Each row becomes a File/ADS/Size block that ends in
// a blank line, with CR LF line endings and non-ASCII names written as UTF-8.
TEST_F(ScanLogTest, CompleteLogListsEveryRowInUtf8WithCrLfAndNeverReplacesALog) {
    h.add(u"C:", u"root", 4);
    h.add(u"C:\\Temp\\a.txt", u"x", 12, true);
    h.add(u"C:\\\u00DCn\u00EF\u2603.txt", u"\u00E9", 1234567890123);

    // Each run queues its own folder answer, because the responder hands out each queued answer
    // only once.
    for (int run = 0; run < 2; ++run) {
        dialogs.answerFolder(temp.path());
        SaveLog(h.host, true, stamped);
    }
    const QString second = QStringLiteral("Tarnwick.Log.141220129530 (2).txt");
    EXPECT_EQ(logs(), (QStringList{second, "Tarnwick.Log.141220129530.txt"}));
    // The bare "C:" row is written as "C:\", so a drive is given its root backslash. The rows that
    // were added unchecked are listed too, so a complete log is not limited to checked rows.
    const QByteArray expected = "File:\tC:\\\r\nADS:\troot\r\nSize:\t4\r\n\r\n"
                                "File:\tC:\\Temp\\a.txt\r\nADS:\tx\r\nSize:\t12\r\n\r\n"
                                "File:\tC:\\\xC3\x9Cn\xC3\xAF\xE2\x98\x83.txt\r\nADS:\t\xC3\xA9\r\n"
                                "Size:\t1234567890123\r\n\r\n";
    EXPECT_EQ(fileBytes(temp.filePath("Tarnwick.Log.141220129530.txt")), expected);
    EXPECT_EQ(fileBytes(temp.filePath(second)), expected);
    // Only the last two statuses are compared: first the wait for the picker, then the name of the
    // second log.
    EXPECT_EQ(h.statuses.mid(h.statuses.size() - 2),
              (QStringList{"Waiting for destionation folder", "Log saved as " + logPath(second)}));
    EXPECT_EQ(dialogs.requests().back().text, QStringLiteral("Select Destination Folder"));

    // Tag 2 takes the same path as a complete save but is stamped with the current time, which
    // gives a third file whatever that time is.
    dialogs.answerFolder(temp.path());
    DoSaveLog(h.host, 2);
    EXPECT_EQ(logs().size(), 3) << "the tag of the scan log item, at the current time";
}

TEST_F(ScanLogTest, NothingTickedNoFolderOrAnUnknownTagWritesNothing) {
    // With no rows at all, the save sets no status.
    DoSaveLog(h.host, 2); // empty list
    EXPECT_TRUE(h.statuses.isEmpty());
    h.add(u"C:\\a", u"s", 1);
    // The only row is unchecked, so tags 1 and 2 both stop with the selection message before any
    // picker is opened.
    for (int tag : {1, 2}) {
        DoSaveLog(h.host, tag);
        EXPECT_EQ(h.status(), QStringLiteral("Please select at least one item before proceeding"));
    }
    EXPECT_TRUE(dialogs.requests().empty());

    h.model.setChecked(0, true);
    h.statuses.clear();
    // Once a row is checked, tags 0 and 3 set no status.
    for (int tag : {0, 3}) {
        DoSaveLog(h.host, tag);
    }
    EXPECT_TRUE(h.statuses.isEmpty());
    // No folder is queued, so the picker returns an empty string, and the save reports that it was
    // aborted.
    DoSaveLog(h.host, 2); // the picker is cancelled
    EXPECT_EQ(h.statuses, (QStringList{"Waiting for destionation folder", "Process aborted"}));
    EXPECT_TRUE(logs().isEmpty());
}

TEST_F(ScanLogTest, ALogThatCannotBeWrittenIsReportedWithPathAndReason) {
    h.add(u"C:\\a", u"s", 1, true);
    // A plain file sits where the folder should be, so creating the log inside it fails.
    const QString notAFolder = temp.filePath(QStringLiteral("plain file"));
    QFile(notAFolder).open(QIODevice::WriteOnly);
    dialogs.answerFolder(notAFolder);
    SaveLog(h.host, true, stamped);

    const QString path = QDir::toNativeSeparators(notAFolder + "/Tarnwick.Log.141220129530.txt");
    // The status carries the full log path and, after ": ", a reason; the next check makes sure
    // that reason is not empty.
    EXPECT_TRUE(h.status().startsWith("Log could not be saved as " + path + ": "))
        << h.status().toStdString();
    EXPECT_GT(h.status().size(), ("Log could not be saved as " + path + ": ").size());
    // Two requests are expected, the folder picker and then the warning box.
    ASSERT_EQ(dialogs.requests().size(), 2u);
    const DialogRequest& warning = dialogs.requests()[1];
    EXPECT_EQ(warning.kind, MessageKind::Warning);
    EXPECT_TRUE(warning.text.contains(path)) << warning.text.toStdString();
    EXPECT_EQ(logs(), QStringList{"plain file"});
}

// The checked streams are first saved with miSaveCheckedToDiskClick into a second folder, and
// md5sum over those saved files gives the expected digests. This ties the report's digests to the
// exact bytes that a save writes.
TEST_F(ScanLogTest, MD5ReportDigestsTheBytesASaveWritesAndMarksFailures) {
    fixtures::AttachedVolume vol(R"(
        stream Docs/a.txt:text "[ZoneTransfer]\r\nZoneId=3\r\n"
        stream Docs/a.txt:bin "\0\x80\xff"
        stream :r "on the root"
        stream big.bin:data size=3M random seed=3
        stream b.txt:unticked "x"
    )");
    const char16_t d = vol.letter();
    h.add(onDrive(d, u"\\Docs\\a.txt"), u"text", 26, true);
    // No "gone" stream exists on the volume, so opening it fails; the record stays in the report
    // with a marker in place of the digest.
    h.add(onDrive(d, u"\\Docs\\a.txt"), u"gone", 3, true);
    h.add(onDrive(d, u"\\Docs\\a.txt"), u"bin", 3, true);
    // An empty rest names the drive root; its saved copy is called "_r", which is the empty file
    // name, then "_", then the stream name.
    h.add(onDrive(d, u""), u"r", 11, true);
    // 3 << 20 is 3145728, the same size as the fixture's size=3M.
    h.add(onDrive(d, u"\\big.bin"), u"data", 3 << 20, true);
    // This unchecked row appears neither in the saved files nor in the report.
    h.add(onDrive(d, u"\\b.txt"), u"unticked", 1, false);

    QTemporaryDir saved;
    dialogs.answerFolder(saved.path());
    // The first queued folder answers this save, and the second answers the report.
    miSaveCheckedToDiskClick(h.host);
    dialogs.answerFolder(temp.path());
    SaveLog(h.host, false, stamped);

    const auto md5sum = [&](const char* name) {
        const auto result = fixtures::runProcess({"md5sum", saved.filePath(name).toStdString()});
        // md5sum prints 32 lowercase hex digits first; they are upper-cased to match the report.
        return QString::fromStdString(result.out.substr(0, 32)).toUpper();
    };
    const QString root = QString::fromStdU16String(onDrive(d, u""));
    const QString docs = QString::fromStdU16String(onDrive(d, u"\\Docs\\a.txt"));
    const QString big = QString::fromStdU16String(onDrive(d, u"\\big.bin"));
    const QString report =
        "File:\t" + docs + "\r\nADS:\ttext\r\nMD5:\t" + md5sum("a.txt_text") + "\r\n\r\n" +
        "File:\t" + docs +
        "\r\nADS:\tgone\r\nMD5:\tnot computed (the stream could not be opened)\r\n\r\n" +
        "File:\t" + docs + "\r\nADS:\tbin\r\nMD5:\t" + md5sum("a.txt_bin") + "\r\n\r\n" +
        "File:\t" + root + "\r\nADS:\tr\r\nMD5:\t" + md5sum("_r") + "\r\n\r\n" + "File:\t" + big +
        "\r\nADS:\tdata\r\nMD5:\t" + md5sum("big.bin_data") + "\r\n\r\n";
    EXPECT_EQ(QString::fromUtf8(fileBytes(temp.filePath("Tarnwick.Log.141220129530.txt"))), report);
    EXPECT_EQ(md5sum("_r").size(), 32);
    // For the root stream the status names the root path followed by a backslash.
    EXPECT_TRUE(h.statuses.contains("Processing: r from " + root + "\\"));
    EXPECT_EQ(h.status(), "Log saved as " + logPath("Tarnwick.Log.141220129530.txt"));
}

// The scripted platform records each opened path. Any path ending in ":bad" fails its read with
// ReadFault, and every other path yields "abc" once and then end of file.
TEST(StreamMD5, AReadErrorIsAMarkerNeverTheDigestBeforeIt) {
    fixtures::ScriptedPlatform platform;
    std::u16string opened;
    platform.onCreateFile = [&](const auto& path) {
        opened = path;
        return fixtures::ScriptedPlatform::someHandle();
    };
    bool delivered = false;
    platform.onReadFile = [&](void* buffer, platform::DWORD, platform::DWORD& got) {
        if (opened.ends_with(u":bad")) {
            platform.error = platform::error::ReadFault;
            return false;
        }
        // The flag alternates, giving 3 bytes and then 0. It ends back at false, so the next
        // stream starts with fresh data.
        got = delivered ? 0 : 3;
        std::memcpy(buffer, "abc", got);
        delivered = !delivered;
        return true;
    };
    platform::ScopedPlatform scoped(platform);

    // The expected value is the well-known MD5 of "abc", in uppercase hex.
    EXPECT_EQ(MD5LineText(StreamMD5(u"C:\\a", u"good", true)),
              QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    const StreamDigest bad = StreamMD5(u"C:\\a", u"bad", true);
    EXPECT_FALSE(bad.ok);
    // The "abc" read before the failure is not digested; the result is not ok and the marker
    // quotes the platform's error text.
    EXPECT_EQ(MD5LineText(bad), QStringLiteral("not computed (read error: scripted error 0)"));
}

// Controls, tab, CR, LF, NUL, DEL, NEL, the line and paragraph separators and "%" become %XX
// escapes of their UTF-8 bytes. Non-ASCII letters and markup pass through unchanged.
TEST(LogField, EscapesControlCharactersSeparatorsAndThePercentSignOnly) {
    const std::pair<std::u16string, QString> cases[] = {
        {u"C:\\Temp\\plain name.txt", QStringLiteral("C:\\Temp\\plain name.txt")},
        {u"a\tb", QStringLiteral("a%09b")},
        {u"x\r\nFile:\ty", QStringLiteral("x%0D%0AFile:%09y")},
        {std::u16string(u"nul\0end", 7), QStringLiteral("nul%00end")},
        {u"100%", QStringLiteral("100%25")},
        {u"%0A", QStringLiteral("%250A")},
        {u"del\x7f", QStringLiteral("del%7F")},
        {u"nel\u0085", QStringLiteral("nel%C2%85")},
        {u"ls\u2028ps\u2029", QStringLiteral("ls%E2%80%A8ps%E2%80%A9")},
        {u"\u00DCn\u00EF\u2603 <b>&amp;", QStringLiteral("\u00DCn\u00EF\u2603 <b>&amp;")},
    };
    for (const auto& [name, written] : cases) {
        const QString text = QString::fromStdU16String(name);
        EXPECT_EQ(LogField(text), written) << written.toStdString();
        // The round trip works only because "%" itself is escaped: "%0A" is written as "%250A", so
        // it cannot decode to a line feed.
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(LogField(text).toUtf8())), text)
            << "percent-decoding gives the name back";
    }
}

TEST_F(ScanLogTest, NamesCannotForgeRecordsInTheLogOrTheReport) {
    // The file name holds a tab, and the stream name holds CR, LF and a tab, which could fake a
    // new "MD5" line if written raw.
    fixtures::AttachedVolume vol(R"(stream "a\tb.txt:x\r\nMD5\t0" "abc")");
    const std::u16string file = onDrive(vol.letter(), u"\\a\tb.txt");
    h.add(file, u"x\r\nMD5\t0", 3, true);
    // This row is unchecked, so the complete log has two records and the MD5 report, which takes
    // only checked rows, has one.
    h.add(u"C:\\line\nbreak", u"\r", 1, false);
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "log" : "MD5 report");
        const QStringList before = logs();
        dialogs.answerFolder(temp.path());
        // The current time is used, and the files that existed before are removed from the list,
        // so only the new log remains, whatever name it got.
        SaveLog(h.host, complete, QDateTime::currentDateTime());
        QStringList added = logs();
        for (const QString& old : before)
            added.removeAll(old);
        ASSERT_EQ(added.size(), 1);
        const QList<QByteArray> lines = fileBytes(temp.filePath(added[0])).split('\n');
        const int records = complete ? 2 : 1;
        // Splitting on LF gives four lines per record (File, ADS, the size or digest, and the
        // blank line) plus an empty piece after the last LF. An unescaped CR or LF in a name would
        // change these counts.
        ASSERT_EQ(lines.size(), 4 * records + 1) << "four lines a record, each ending in CR LF";
        for (int i = 0; i < 4 * records; ++i)
            EXPECT_TRUE(lines[i].endsWith('\r') && lines[i].count('\r') == 1) << i;
        EXPECT_EQ(lines[0], QByteArray("File:\t") +
                                LogField(QString::fromStdU16String(file)).toUtf8() + "\r");
        EXPECT_EQ(lines[1], "ADS:\tx%0D%0AMD5%090\r");
        if (!complete) {
            // The checked stream holds "abc", so its digest is the MD5 of "abc".
            EXPECT_EQ(lines[2], "MD5:\t900150983CD24FB0D6963F7D28E17F72\r");
        }
    }
}

// beginRun stops the progress at once, so no stream is hashed. endRun still runs exactly once, and
// because the folder is only asked for after hashing, no picker opens and no file is written.
TEST_F(ScanLogTest, AStoppedMD5ReportWritesNothingAndSaysHowFarItCame) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"\nstream b.txt:t \"t\"");
    h.add(onDrive(vol.letter(), u"\\a.txt"), u"s", 3, true);
    h.add(onDrive(vol.letter(), u"\\b.txt"), u"t", 1, true);
    int ended = 0;
    h.host.beginRun = [](CommandProgress& progress) { progress.stop(); };
    h.host.endRun = [&] { ++ended; };
    SaveLog(h.host, false, stamped);
    EXPECT_EQ(h.status(),
              QStringLiteral("Stopped: 0 of 2 streams were hashed; no report was written"));
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(dialogs.requests().empty()) << "no folder is asked for";
    EXPECT_TRUE(logs().isEmpty());
}

} // namespace
} // namespace tarnwick
