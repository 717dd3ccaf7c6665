// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <unistd.h>

#include "attached_volume.h"
#include "command_host_support.h"
#include "scripted_dialogs.h"
#include "tarnwick/ui/dialog_responder.h"
#include "tarnwick/ui/drive_description.h"
#include "tarnwick/ui/export_report.h"
#include "tarnwick/ui/record_facts_block.h"
#include "tarnwick/ui/stream_kind_header.h"
#include "tarnwick/ui/stream_viewer.h"

namespace tarnwick {
namespace {

using uitest::fileBytes;
using uitest::HostUnderTest;
using uitest::onDrive;

const QDateTime stamped(QDate(2012, 12, 14), QTime(9, 5, 30));

// A download mark, an executable hidden behind a harmless name, a script,
// plain text, and names that look like markup or a spreadsheet formula.
const char* const volume = R"fixture(
stream setup.exe:Zone.Identifier "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/<b>\r\nHostUrl=https://dl.example.com/setup.exe\r\n"
stream report.doc:SummaryInformation "MZ\x90\x00\x03\x00\x00\x00\x04\x00"
stream notes.txt:run "Invoke-WebRequest -Uri $u -OutFile a.exe\r\nStart-Process a.exe\r\n"
stream notes.txt:plain "just a note"
stream "notes.txt:<script>alert(1)</script>" "x"
stream "notes.txt:=HYPERLINK(\"evil\")" "y"
)fixture";

// SetUp adds six checked rows in the fixture's order: 0 is the download mark, 1 is
// SummaryInformation, whose bytes start "MZ", 2 is the script, 3 is plain text, 4 has a markup
// name and 5 has a formula name.
class TriageViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // Builds a path on the attached volume's drive letter.
        const auto on = [this](std::u16string_view rest) { return onDrive(vol.letter(), rest); };
        h.add(on(u"\\setup.exe"), u"Zone.Identifier", 102, true);
        h.add(on(u"\\report.doc"), u"SummaryInformation", 10, true);
        h.add(on(u"\\notes.txt"), u"run", 63, true);
        h.add(on(u"\\notes.txt"), u"plain", 11, true);
        h.add(on(u"\\notes.txt"), u"<script>alert(1)</script>", 1, true);
        h.add(on(u"\\notes.txt"), u"=HYPERLINK(\"evil\")", 1, true);
    }
    QStringList files() const { return QDir(temp.path()).entryList(QDir::Files, QDir::Name); }

    // Members are built in declaration order, so the volume exists before the host and is
    // destroyed after it.
    fixtures::AttachedVolume vol{volume};
    HostUnderTest h;
    ScriptedDialogResponder dialogs;
    QTemporaryDir temp;
};

TEST_F(TriageViewsTest, ListTipNamesTheKindAndRunnableContentIsMarkedInTheNameCell) {
    struct Case {
        int row;
        const char* tipHas;
        bool marked;
    };
    const Case cases[] = {
        {0, "Kind: download mark: Internet (ZoneId 3) from https://dl.example.com/setup.exe",
         false},
        {1, "Kind: executable: MS-DOS or Windows executable", true},
        {2, "Kind: script: PowerShell script", true},
        {3, "Kind: text", false},
    };
    // Asking reads nothing on this thread: the kinds come from a worker and
    // the model says when they are in.
    int changes = 0;
    // Counts dataChanged signals, showing that the model announces results as the worker delivers
    // them.
    QObject::connect(&h.model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    for (const auto& c : cases) {
        // Before any result arrives, the tip says the row is being examined and the name column
        // has no icon.
        EXPECT_TRUE(h.model.data(h.model.index(c.row, 0), Qt::ToolTipRole)
                        .toString()
                        .contains(QStringLiteral("Kind: being examined...")));
        EXPECT_FALSE(h.model.data(h.model.index(c.row, 1), Qt::DecorationRole).isValid());
    }
    // Events are pumped in 10 ms slices for up to 30 seconds, until the triage cache holds at
    // least the four rows checked.
    QDeadlineTimer patience(std::chrono::seconds(30));
    while (h.model.triage().cachedCount() < std::size(cases) && !patience.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GT(changes, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const QString tip = h.model.data(h.model.index(c.row, 0), Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.contains(QString::fromUtf8(c.tipHas))) << tip.toStdString();
        const QVariant icon = h.model.data(h.model.index(c.row, 1), Qt::DecorationRole);
        // An icon marks runnable content only in the stream-name column; column 0 never has one.
        EXPECT_EQ(icon.isValid() && !icon.value<QIcon>().isNull(), c.marked);
        EXPECT_FALSE(h.model.data(h.model.index(c.row, 0), Qt::DecorationRole).isValid());
        // The three columns' texts stay as they were.
        EXPECT_EQ(h.model.data(h.model.index(c.row, 1), Qt::DisplayRole).toString(),
                  QString::fromStdU16String(h.model.row(c.row).stream));
    }
}

TEST_F(TriageViewsTest, ViewerShowsKindAndMarkAboveTheTextAndAHexViewForBinaryContent) {
    QGroupBox group;
    TStreamViewer viewer(h.host, &group);
    TStreamKindHeader& header = *viewer.kindHeader();
    // Plain-text format keeps names and URLs that hold markup from being rendered.
    EXPECT_EQ(header.kindLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(header.markLabel()->textFormat(), Qt::PlainText);
    // The kind header sits entirely above the memo.
    EXPECT_LE(header.geometry().bottom(), viewer.memoADS()->geometry().top());

    h.selected = 0;
    viewer.miViewClick();
    EXPECT_TRUE(header.kindLabel()->text().startsWith("Kind: mark (text/plain)"));
    EXPECT_TRUE(header.markLabel()->text().startsWith(
        "Download mark: Internet (ZoneId 3); from https://dl.example.com/setup.exe"))
        << header.markLabel()->text().toStdString();
    EXPECT_TRUE(header.hexButton()->isHidden()) << "text has no hex view";
    // The file record's facts under the labels, every time in the tool tip.
    const TRecordFactsBlock& facts = *viewer.factsBlock();
    // Two lines are expected: the record number with "-1", the attribute number and its residency,
    // then the creation time with seven fractional digits and a Z.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Record [0-9]+-1, attribute [0-9]+, resident\n"
                                                  "Created [0-9-]+T[0-9:]+\\.[0-9]{7}Z$"))
                    .match(facts.text())
                    .hasMatch())
        << facts.text().toStdString();
    EXPECT_GE(facts.geometry().top(), viewer.sizeLabel()->geometry().bottom());
    EXPECT_EQ(facts.toolTip().count(QStringLiteral(" created ")), 2);

    h.selected = 1;
    viewer.miViewClick();
    EXPECT_TRUE(header.kindLabel()->text().startsWith("Kind: executable"));
    EXPECT_EQ(header.markLabel()->text(), QString());
    // The catalogue's word on the name, whole in the tool tip.
    EXPECT_TRUE(header.kindLabel()->toolTip().contains(
        "; Known stream (benign): Summary properties without the property-set prefix byte "
        "Written by: Older Windows property writers"))
        << header.kindLabel()->toolTip().toStdString();
    // The executable-looking stream gets a hex view, and its text is kept to compare after
    // toggling back.
    ASSERT_FALSE(header.hexButton()->isHidden());
    const QString text = viewer.memoText();
    header.hexButton()->click();
    // The hex line shows the offset, the bytes in two groups of eight padded out to full width for
    // the 10-byte stream, and then the bytes as characters with dots for unprintable ones.
    EXPECT_EQ(viewer.memoText(),
              QStringLiteral("00000000  4d 5a 90 00 03 00 00 00  04 00                    "
                             "|MZ........|\n"));
    header.hexButton()->click();
    EXPECT_EQ(viewer.memoText(), text);

    // Opening another stream leaves the hex view.
    header.hexButton()->click();
    // Opening a new stream while hex is on unchecks the button and shows text again.
    h.selected = 3;
    viewer.miViewClick();
    EXPECT_FALSE(header.hexButton()->isChecked());
    EXPECT_EQ(viewer.memoText(), QStringLiteral("just a note\n"));
}

TEST_F(TriageViewsTest, ExportsCheckedRowsInEachFormatWithEverythingEscaped) {
    // The stream that must not reach the report unescaped, and its digests.
    h.model.setChecked(3, false);
    const QString base = QStringLiteral("Tarnwick.Export.141220129530");
    // Each format needs its own queued folder answer; all three reports share the stamp-based name
    // with different extensions.
    for (const auto format : {ExportFormat::Csv, ExportFormat::Json, ExportFormat::Html}) {
        dialogs.answerFolder(temp.path());
        ExportCheckedItems(h.host, format, {stamped, {}});
    }
    EXPECT_EQ(files(), (QStringList{base + ".csv", base + ".html", base + ".json"}));
    // The status is left by the last export, the HTML one.
    EXPECT_EQ(h.status(),
              "Exported 5 item(s) to " + QDir::toNativeSeparators(temp.filePath(base + ".html")));

    const QByteArray csv = fileBytes(temp.filePath(base + ".csv"));
    const QList<QByteArray> lines = csv.split('\n');
    // The CSV header row ends in CR LF, like every line.
    EXPECT_EQ(lines[0], "path,stream,size,kind,mime,description,sha256,md5,zone_id,zone_name,"
                        "referrer_url,host_url,mark,known_name,known_class,attribute_id,resident,"
                        "allocated,sparse,compressed,encrypted,hidden,system,reparse_tag,"
                        "si_created,si_modified,si_changed,si_accessed,fn_created,fn_modified,"
                        "fn_changed,fn_accessed,si_before_fn\r");
    EXPECT_TRUE(lines[1].contains(",Zone.Identifier,mark,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",102,mark,text/plain,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",3,Internet,https://example.com/<b>,"
                                  "https://dl.example.com/setup.exe,"));
    EXPECT_FALSE(csv.contains("just a note")) << "an unchecked row stays out";
    // A name a spreadsheet would run as a formula is made inert.
    EXPECT_TRUE(csv.contains(",\"'=HYPERLINK(\"\"evil\"\")\",1,")) << csv.toStdString();

    QJsonParseError error{};
    const QJsonDocument json =
        QJsonDocument::fromJson(fileBytes(temp.filePath(base + ".json")), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray records = json.array();
    // Records follow row order without row 3, so records[3] is the row with the markup name.
    ASSERT_EQ(records.size(), 5);
    const QJsonObject mark = records[0].toObject();
    EXPECT_EQ(mark["kind"].toString(), "mark");
    EXPECT_EQ(mark["zone"].toObject()["ZoneId"].toInt(), 3);
    EXPECT_EQ(mark["zone"].toObject()["HostUrl"].toString(), "https://dl.example.com/setup.exe");
    // The file record's facts, as the command line's scan gives them.
    EXPECT_TRUE(mark["attribute_id"].isDouble());
    EXPECT_TRUE(mark["resident"].toBool());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z$)"))
                    .match(mark["si_created"].toString())
                    .hasMatch())
        << mark["si_created"].toString().toStdString();
    // With true as the default, this passes only if si_before_fn is present and false.
    EXPECT_FALSE(mark["si_before_fn"].toBool(true));
    EXPECT_EQ(records[1].toObject()["kind"].toString(), "executable");
    EXPECT_EQ(records[1].toObject()["sha256"].toString().size(), 64);
    EXPECT_EQ(records[1].toObject()["md5"].toString().size(), 32);
    EXPECT_EQ(records[3].toObject()["stream"].toString(), "<script>alert(1)</script>");
    EXPECT_EQ(mark["known"].toObject()["class"].toString(), "mark");
    EXPECT_EQ(records[1].toObject()["known"].toObject()["name"].toString(), "SummaryInformation");
    // A stream name not in the catalogue gives null for "known".
    EXPECT_TRUE(records[3].toObject()["known"].isNull());

    const QByteArray html = fileBytes(temp.filePath(base + ".html"));
    EXPECT_FALSE(html.contains("<script")) << "markup from the volume is shown, never run";
    EXPECT_FALSE(html.contains("<b>"));
    EXPECT_TRUE(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_TRUE(html.contains("https://example.com/&lt;b&gt;"));
    EXPECT_TRUE(html.contains("Content-Security-Policy"));
    // No link markup is written, so URLs from the volume cannot be clicked.
    EXPECT_FALSE(html.contains("<a "));
    // What it covers, for whoever opens it later; long paths wrap.
    EXPECT_TRUE(html.contains("<h1>Tarnwick: alternate data streams</h1>"));
    // The Sources line uses the drive's description, HTML-escaped.
    EXPECT_TRUE(html.contains(
        "<p>Sources: " + DriveDescription(vol.letter()).toHtmlEscaped().toUtf8() + "<br>Written "));
    EXPECT_TRUE(html.contains("<br>5 streams</p>"));
    EXPECT_TRUE(html.contains("td{overflow-wrap:anywhere}"));
}

TEST_F(TriageViewsTest, AnExportNeverWritesThroughALinkAndAStoppedOneWritesNothing) {
    const QString base = temp.filePath(QStringLiteral("Tarnwick.Export.141220129530"));
    const QString target = temp.filePath(QStringLiteral("precious.txt"));
    {
        QFile precious(target);
        ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
        precious.write("keep me");
    }
    // A symlink already sits at the name the export would take. The export must pick the " (2)"
    // name and leave the link's target untouched.
    ASSERT_TRUE(QFile::link(target, base + ".csv"));
    dialogs.answerFolder(temp.path());
    ExportCheckedItems(h.host, ExportFormat::Csv, {stamped, {}});
    EXPECT_EQ(fileBytes(target), "keep me");
    EXPECT_TRUE(QFileInfo(base + ".csv").isSymLink());
    EXPECT_TRUE(fileBytes(base + " (2).csv").startsWith("path,stream,"));

    // Stop during the second stream: no report at all.
    const QStringList before = files();
    int calls = 0;
    dialogs.answerFolder(temp.path());
    // The progress callback returns false on its third call, which stops the export before a
    // report is written.
    ExportCheckedItems(h.host, ExportFormat::Json,
                       {stamped, [&](std::int64_t, std::int64_t) { return ++calls < 3; }});
    EXPECT_EQ(files(), before);
    EXPECT_EQ(h.status(), "Export stopped: no report was written");

    // A folder that cannot take the report: status and a warning, no file.
    const QString readOnly = temp.filePath(QStringLiteral("ro"));
    ASSERT_TRUE(QDir().mkdir(readOnly));
    // With only read and execute for the owner, the report file cannot be created in this folder.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    dialogs.answerFolder(readOnly);
    ExportCheckedItems(h.host, ExportFormat::Html, {stamped, {}});
    // Write permission is restored so that the temporary folder can be removed afterwards.
    QFile::setPermissions(readOnly,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A process running as root ignores the permission bits, so these checks only hold for other
    // users.
    if (::geteuid() != 0) { // root writes anywhere
        EXPECT_TRUE(h.status().startsWith("Could not write the report "))
            << h.status().toStdString();
        EXPECT_EQ(dialogs.requests().back().kind, MessageKind::Warning);
    }

    // Nothing checked: nothing asked, nothing written.
    h.model.setAllChecked(false);
    // With nothing checked, the export returns before asking for a folder, so the request count
    // stays the same.
    const auto asked = dialogs.requests().size();
    ExportCheckedItems(h.host, ExportFormat::Csv, {stamped, {}});
    EXPECT_EQ(dialogs.requests().size(), asked);
    EXPECT_EQ(h.status(), "No items are checked: nothing to export");
}

TEST_F(TriageViewsTest, TheExportMenuSitsBesideTheScanLog) {
    QMenu menu;
    QMenu* sub = AddExportMenu(&menu, h.host);
    EXPECT_EQ(sub->title(), "Export Checked Items");
    ASSERT_EQ(sub->actions().size(), 3);
    EXPECT_EQ(sub->actions()[0]->text(), "as CSV...");
    dialogs.answerFolder(temp.path());
    // The third action writes HTML and is stamped with the current time, so only the digit pattern
    // of its name is checked.
    sub->actions()[2]->trigger();
    EXPECT_TRUE(files().contains(QRegularExpression("^Tarnwick\\.Export\\.\\d+\\.html$")))
        << files().join(",").toStdString();
}

} // namespace
} // namespace tarnwick
