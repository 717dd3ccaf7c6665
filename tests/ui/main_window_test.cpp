// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <QtTest/QTest>

#include "attached_volume.h"
#include "scripted_dialogs.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/search/find_file.h"
#include "tarnwick/ui/help_link.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/png_image_button.h"
#include "tarnwick/ui/results_model.h"
#include "tarnwick/ui/stream_viewer.h"
#include "volume_folder_dialog.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

// The expected warning text uses CRLF line breaks and a blank line between its two sentences.
const QString NotNTFS = QStringLiteral(
    "The selected partition/folder is not formatted as NTFS.\r\n\r\nOnly NTFS formatted drives "
    "contain Alternate Data Streams");
const QString InvalidPath = QStringLiteral("Please select a valid scan path before proceeding");

// A volume with streams in the Windows folder, in a documents folder and on
// the root, and enough plain files that a scan takes many trips through the
// event loop, so timers fire while it runs.
constexpr int bulkFiles = 3000;

// Each line of the description is one entry (file, stream or dir), with the stream name after the
// colon; ":root" puts a stream on the volume's root.
std::string scanVolume() {
    std::string description = R"(
        file Windows/win.ini "[fonts]"
        stream Windows/win.ini:w "1234"
        stream Docs/a.txt:Zone.Identifier "[ZoneTransfer]"
        stream Docs/a.txt:notes "hello"
        stream :root "r"
    )";
    // Enough files that a scan outlasts the finder's time slice, so that a
    // Stop queued before it starts lands in the middle of it.
    for (int i = 0; i < bulkFiles; ++i)
        description += "file Bulk/f" + std::to_string(i) + ".txt \"x\"\n";
    // The description holds five streams in all: one in Windows, two in Docs and one on the root,
    // plus bulkFiles plain files in Bulk.
    return description;
}

// One result row turned into UTF-8 strings, so a mismatch prints readably in gtest output.
struct Row {
    std::string file, stream;
    std::int64_t size;
    friend bool operator==(const Row&, const Row&) = default;
    // Ordered by file and then stream only; rowsOf sorts with this, so the comparison does not
    // depend on the order in which the scan found the streams.
    friend bool operator<(const Row& a, const Row& b) {
        return std::tie(a.file, a.stream) < std::tie(b.file, b.stream);
    }
};

std::vector<Row> rowsOf(const ResultsModel& model) {
    std::vector<Row> rows;
    for (const ResultRow& r : model.rows()) {
        // toStdString encodes to UTF-8, so the backslashes and names compare as written in the
        // expected rows.
        rows.push_back({QString::fromStdU16String(r.file).toStdString(),
                        QString::fromStdU16String(r.stream).toStdString(), r.size});
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Rebuilds the status text expected after a scan from the model's row count and the scanner's file
// count.
QString totals(TfrmTarnwick& w) {
    return QStringLiteral("Found %1 item(s) containing ADS out of %2 file(s) scanned")
        .arg(w.model().rowCount())
        .arg(w.scanner().FilesScanned);
}

// Runs action once, from inside the next scan's event dispatching.
void duringScan(std::function<void()> action) {
    // A zero-delay timer set before the click stays queued until the scan pumps events, so the
    // action runs while scanning() is true.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(action));
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::application(); }

    // A shown window over whatever is attached now.
    std::unique_ptr<TfrmTarnwick> makeWindow() {
        // The version and date passed here end up in the window title checked below.
        auto w = std::make_unique<TfrmTarnwick>(QStringLiteral("1.23c"),
                                                QStringLiteral("March 3, 2011"));
        w->show();
        // One round of events lets show() lay the widgets out before their geometries are read.
        QCoreApplication::processEvents();
        return w;
    }

    void addRows(TfrmTarnwick& w, const std::vector<std::int64_t>& sizes) {
        // The name is C:\f plus one character u'0' + i, which stays a digit only for up to ten
        // rows.
        for (std::size_t i = 0; i < sizes.size(); ++i)
            w.model().append({u"C:\\f" + std::u16string(1, char16_t(u'0' + i)), u"s", sizes[i]});
    }

    void select(TfrmTarnwick& w, int row) {
        // ClearAndSelect with Rows makes the row the only selection and selects it across all
        // columns, as a click would.
        w.lvMain->selectionModel()->select(w.model().index(row, 0),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
    }
};

TEST_F(MainWindowTest, StartsIdleWithTheDesignedControlsTextsAndMenu) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    auto w = makeWindow();

    EXPECT_EQ(w->windowTitle(),
              QStringLiteral("Tarnwick 1.23c (March 3, 2011) - free software, no warranty"));
    // The central widget is 540 - 19 = 521 high because the 19-pixel status bar takes the rest of
    // the height.
    EXPECT_EQ(w->centralWidget()->size(), QSize(729, 540 - 19));
    EXPECT_EQ(w->sbMain->height(), 19);
    EXPECT_EQ(w->statusText(), QStringLiteral("Waiting for user action"));

    struct Control {
        QWidget* widget;
        const char* text; // nullptr: not a text control
        QRect geometry;   // a label may be wider, to hold its text in a wider font
        bool enabled;
        bool visible;
    };
    auto& f = *w;
    const Control controls[] = {
        // The release by the project's version, whatever the caption's text.
        {f.lblTitle, "Tarnwick 2.0", {64, 8, 142, 23}, true, true},
        {f.lblDescription,
         "The ultimate Alternate Data Streams management and diagnostic tool",
         {64, 36, 399, 28},
         true,
         true},
        {f.PNGImageButton1, nullptr, {568, 16, 148, 39}, true, true},
        {f.ProgressBar1, nullptr, {288, 16, 425, 17}, true, false},
        {f.gbOptions, "  Scan Options  ", {16, 80, 697, 105}, true, true},
        {f.rbFindOnWindowsFolder, "Find ADS on Windows folder", {16, 24, 201, 17}, true, true},
        {f.rbFindOnAllNTFSDrives, "Find ADS on all NTFS drives", {16, 48, 201, 17}, true, true},
        {f.rbFindOnFolder, "Find ADS on the following folder:", {16, 72, 201, 17}, true, true},
        {f.edtPath, "", {216, 70, 273, 21}, true, true},
        {f.btnBrowse, "...", {496, 69, 33, 22}, true, true},
        {f.btnCancel, "Stop", {472, 16, 75, 25}, false, true},
        {f.btnScan, "Scan", {552, 16, 131, 25}, true, true},
        {f.cbIgonreADS, "Ignore safe ADS content", {560, 48, 121, 25}, true, true},
        {f.cbHideKnown, "Hide known harmless streams", {560, 74, 121, 25}, true, true},
        {f.gbScan, "  Scan Results  ", {16, 200, 697, 305}, true, true},
        {f.lvMain, nullptr, {16, 24, 665, 241}, true, true},
        {f.pnlNoNTFSDrivesFound,
         "No NTFS drives found on your computer. Tarnwick can only work on NTFS formatted drives.",
         {18, 128, 661, 41},
         true,
         false},
        {f.btnRemoveADS, "Remove selected streams", {384, 272, 155, 25}, false, true},
        {f.btnViewStreamContents, "View Stream Contents", {552, 272, 131, 25}, false, true},
        {f.imgWhatAreADS, nullptr, {12, 280, 21, 16}, true, true},
        {f.lblWhatAreADS, "What are Alternate Data Steams (ADS)?", {32, 280, 193, 13}, true, true},
        {f.pnlViewADSContents, nullptr, {8, 16, 681, 281}, true, false},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        if (c.text != nullptr) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(c.widget))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(c.widget))
                text = button->text();
            else if (auto* group = qobject_cast<QGroupBox*>(c.widget))
                text = group->title();
            else if (auto* edit = qobject_cast<QLineEdit*>(c.widget))
                text = edit->text();
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        }
        // These three labels only need to keep their position and height; their width may grow to
        // fit the text in the running font.
        if (c.widget == f.lblTitle || c.widget == f.lblDescription || c.widget == f.lblWhatAreADS) {
            EXPECT_EQ(c.widget->pos(), c.geometry.topLeft());
            EXPECT_EQ(c.widget->height(), c.geometry.height());
            EXPECT_GE(c.widget->width(),
                      std::max(c.geometry.width(), c.widget->sizeHint().width()));
        } else {
            EXPECT_EQ(c.widget->geometry(), c.geometry);
        }
        EXPECT_EQ(c.widget->isEnabled(), c.enabled);
        EXPECT_EQ(c.widget->isVisible(), c.visible);
    }
    EXPECT_TRUE(f.rbFindOnWindowsFolder->isChecked());
    EXPECT_TRUE(f.cbIgonreADS->isChecked());
    EXPECT_EQ(f.imgWhatAreADS->toolTip(), QStringLiteral("What are Alternate Data Streams (ADS)?"));
    // The file column gets the list width minus 304: 665 - 304 = 361 at design size.
    EXPECT_EQ(f.lvMain->header()->sectionSize(0), 665 - 304);
    EXPECT_EQ(f.model().rowCount(), 0);

    struct Item {
        QAction* action;
        const char* caption;
        int tag;
        bool enabled;
        bool visible;
    };
    const Item items[] = {
        {f.miScan, "Start Scan", 0, true, true},
        {f.miView, "&View ADS Contents", 0, false, true},
        {f.miAll, "Check All", 1, true, true},
        {f.miNone, "Check None", 2, true, true},
        {f.miInvert, "Invert Selection", 3, true, true},
        {f.miSaveSelectedToDisk, "Save Selected Item ADS to disk", 0, true, true},
        {f.miSaveCheckedToDisk, "Save Checked Items ADS to disk", 0, true, true},
        {f.miDelete, "Delete Checked Items", 0, true, true},
        // A hidden action cannot be triggered: Qt reports it disabled too.
        {f.miMD5Hash, "Calculate MD5 Hash for Checked Items", 1, false, false},
        {f.miScanLog, "Save Complete Scan Log", 2, true, true},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.caption);
        EXPECT_EQ(item.action->text(), QString::fromUtf8(item.caption));
        // Tags 1, 2 and 3 are the ones SelectAction takes for Check All, Check None and Invert
        // Selection.
        EXPECT_EQ(item.action->data().toInt(), item.tag);
        EXPECT_EQ(item.action->isEnabled(), item.enabled);
        EXPECT_EQ(item.action->isVisible(), item.visible);
    }
    const QList<QAction*> actions = f.pmFiles->actions();
    // Fourteen entries: the ten listed actions, three separators and the Export item, which this
    // test finds by object name.
    ASSERT_EQ(actions.size(), 14);
    for (int separator : {2, 6, 10})
        EXPECT_TRUE(actions[separator]->isSeparator()) << separator;
    EXPECT_EQ(actions[0], f.miScan);
    EXPECT_EQ(actions[12], f.miScanLog);
    EXPECT_EQ(actions[13]->objectName(), "miExport");
    EXPECT_EQ(actions[13]->text(), "Export Checked Items");
    EXPECT_EQ(f.pmFiles->defaultAction(), f.miScan);
}

TEST_F(MainWindowTest, WithoutNTFSVolumesBothGroupsAreDisabledUntilOneIsAttached) {
    fixtures::TempVolume image("file a.txt \"x\"");
    // Detaching everything leaves no NTFS volume, even though the TempVolume image exists on disk.
    platform::detachAll();
    auto w = makeWindow();

    EXPECT_TRUE(w->noNTFSDrives());
    EXPECT_FALSE(w->gbOptions->isEnabled());
    EXPECT_FALSE(w->gbScan->isEnabled());
    EXPECT_FALSE(w->lvMain->isEnabled());
    EXPECT_TRUE(w->pnlNoNTFSDrivesFound->isVisible());
    EXPECT_EQ(w->statusText(), QStringLiteral("Waiting for user action"));
    // A scanner exists even with no volume to scan.
    EXPECT_NE(&w->scanner(), nullptr);
    EXPECT_TRUE(w->btnAttach->isVisible() && w->btnAttach->isEnabled());

    // A source that cannot be attached is named with the reason; nothing changes.
    EXPECT_FALSE(w->AttachSource(QStringLiteral("/no/such/image.img")));
    // A failed attach names the path and a reason, and the window stays in its no-NTFS state.
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral("Could not attach /no/such/image.img")))
        << w->statusText().toStdString();
    EXPECT_TRUE(w->noNTFSDrives());

    // A host folder on another file system is attached but changes nothing.
    QTemporaryDir host;
    EXPECT_TRUE(w->AttachSource(host.path()));
    EXPECT_TRUE(w->statusText().contains(QStringLiteral("which is not NTFS")));
    EXPECT_TRUE(w->noNTFSDrives());

    // The image attaches as D:, and only now do both groups turn on and the no-NTFS panel go away.
    EXPECT_TRUE(w->AttachSource(QString::fromStdString(image.path().string())));
    EXPECT_EQ(
        w->statusText(),
        QStringLiteral("Attached %1 as D:").arg(QString::fromStdString(image.path().string())));
    EXPECT_FALSE(w->noNTFSDrives());
    EXPECT_TRUE(w->gbOptions->isEnabled());
    EXPECT_TRUE(w->gbScan->isEnabled());
    EXPECT_FALSE(w->pnlNoNTFSDrivesFound->isVisible());
    // Detaching again keeps this volume from leaking into later tests.
    platform::detachAll();
}

TEST_F(MainWindowTest, ResizingKeepsTheAnchorsAndGivesTheFileColumnTheRest) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    auto w = makeWindow();
    // The scroll bar's width is read from the style, so the expected column width holds on any
    // platform.
    const int scrollBar = w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                  w->lvMain->verticalScrollBar());
    struct Case {
        int width, height, rows;
    };
    // 500 rows are enough to need a vertical scroll bar at both sizes, and 250 x 400 lies below
    // the minimum size.
    for (const Case c : {Case{729, 540, 0}, Case{1000, 700, 0}, Case{600, 500, 0},
                         Case{1000, 700, 500}, Case{729, 540, 500}, Case{250, 400, 0}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.rows);
        w->model().clear();
        for (int i = 0; i < c.rows; ++i)
            w->model().append({u"C:\\f", u"s", i});
        w->resize(c.width, c.height);
        QCoreApplication::processEvents();
        // Below the minimum size the window stays at the minimum.
        EXPECT_EQ(w->size(), QSize(std::max(c.width, int(TfrmTarnwick::MinimumWidth)),
                                   std::max(c.height, int(TfrmTarnwick::MinimumHeight))));
        // dx and dy are how far the window grew past the 729 x 540 design; anchored controls move
        // or stretch by exactly these amounts.
        const int dx = w->width() - 729;
        const int dy = w->height() - 540;
        EXPECT_EQ(w->lvMain->geometry(), QRect(16, 24, 665 + dx, 241 + dy));
        EXPECT_EQ(w->btnScan->geometry(), QRect(552 + dx, 16, 131, 25));
        EXPECT_EQ(w->btnViewStreamContents->geometry(), QRect(552 + dx, 272 + dy, 131, 25));
        EXPECT_EQ(w->lblWhatAreADS->pos(), QPoint(32, 280 + dy)) << "the link stays below the list";
        EXPECT_EQ(w->PNGImageButton1->geometry(), QRect(568 + dx, 16, 148, 39));
        const int bar = w->lvMain->verticalScrollBar()->isVisible() ? scrollBar : 0;
        EXPECT_EQ(bar != 0, c.rows > 0);
        const QHeaderView* header = w->lvMain->header();
        // Example at 1000 x 700 with rows: the list is 665 + 271 = 936 wide, so column 0 is 936 -
        // 304 - bar. std::max keeps it at 0 in a list too narrow for the other columns.
        EXPECT_EQ(header->sectionSize(0), std::max(0, w->lvMain->width() - 304 - bar));
        EXPECT_EQ(header->sectionSize(1), 200);
        EXPECT_EQ(header->sectionSize(2), 100);
        EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed);
    }
}

TEST_F(MainWindowTest, RowsAreStripedByPositionAlsoAfterRemovals) {
    ResultsModel model;
    for (int i = 0; i < 5; ++i)
        model.append({u"C:\\f", std::u16string(1, char16_t(u'a' + i)), i});
    auto stripes = [&] {
        std::string s;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QColor c = model.index(row, 1).data(Qt::BackgroundRole).value<QColor>();
            // '?' marks a colour that is neither stripe, so any other background shows up in the
            // string.
            s += c == ResultsModel::Cream ? 'c' : c == ResultsModel::MoneyGreen ? 'g' : '?';
        }
        return s;
    };
    EXPECT_EQ(stripes(), "cgcgc");
    EXPECT_EQ(ResultsModel::Cream, QColor(255, 251, 240));
    EXPECT_EQ(ResultsModel::MoneyGreen, QColor(192, 220, 192));
    // After row 1 is removed, the rows below move up and take the colour of their new position
    // instead of keeping their old stripe.
    model.removeRowAt(1);
    EXPECT_EQ(stripes(), "cgcg");
    EXPECT_EQ(model.row(1).stream, u"c");
}

TEST_F(MainWindowTest, ScanListsOneRowPerStreamOfTheChosenLocation) {
    fixtures::AttachedVolume vol(scanVolume());
    struct Case {
        const char* name;
        // A pointer to member picks which radio button to check for each case, applied to the
        // window in the loop below.
        QRadioButton* TfrmTarnwick::*option;
        QString path;
        bool ignoreSafe;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"Windows folder",
         &TfrmTarnwick::rbFindOnWindowsFolder,
         {},
         true,
         {{"C:\\Windows\\win.ini", "w", 4}}},
        {"all NTFS drives",
         &TfrmTarnwick::rbFindOnAllNTFSDrives,
         {},
         true,
         {{"C:", "root", 1}, {"C:\\Docs\\a.txt", "notes", 5}, {"C:\\Windows\\win.ini", "w", 4}}},
        {"a folder",
         &TfrmTarnwick::rbFindOnFolder,
         QStringLiteral("C:\\Docs"),
         true,
         {{"C:\\Docs\\a.txt", "notes", 5}}},
        {"a folder, safe streams too",
         &TfrmTarnwick::rbFindOnFolder,
         QStringLiteral("C:\\Docs"),
         false,
         {{"C:\\Docs\\a.txt", "Zone.Identifier", 14}, {"C:\\Docs\\a.txt", "notes", 5}}},
        {"a folder without streams",
         &TfrmTarnwick::rbFindOnFolder,
         QStringLiteral("C:\\Bulk"),
         true,
         {}},
    };
    auto w = makeWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w->edtPath->setText(c.path);
        (w.get()->*c.option)->setChecked(true);
        w->cbIgonreADS->setChecked(c.ignoreSafe);

        bool sawScanning = false;
        // Runs once, in the middle of this case's scan, to check that the window is in its busy
        // state.
        duringScan([&] {
            sawScanning = true;
            EXPECT_EQ(w->miScan->text(), QStringLiteral("Abort Scan"));
            EXPECT_FALSE(w->btnScan->isEnabled());
            EXPECT_TRUE(w->btnCancel->isEnabled());
            EXPECT_FALSE(w->btnRemoveADS->isEnabled());
            EXPECT_TRUE(w->ProgressBar1->isVisible());
            // Busy with "Scanning..." or, once counted, a percentage of the folder.
            EXPECT_EQ(w->ProgressBar1->maximum() == 0,
                      w->statusText() == QStringLiteral("Scanning..."));
            EXPECT_FALSE(w->PNGImageButton1->isVisible());
            EXPECT_TRUE(w->gbOptions->isEnabled() && w->lvMain->isEnabled());
            ASSERT_NE(QApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        });
        // click() returns only after the scan has finished, because the scan pumps events inside
        // the handler; the checks below see the final state.
        w->btnScan->click();

        EXPECT_TRUE(sawScanning);
        EXPECT_EQ(rowsOf(w->model()), c.rows);
        EXPECT_EQ(w->statusText(), totals(*w));
        EXPECT_GE(w->scanner().FilesScanned, c.path == QStringLiteral("C:\\Bulk") ? bulkFiles : 1);
        EXPECT_EQ(w->miScan->text(), QStringLiteral("Start Scan"));
        EXPECT_TRUE(w->btnScan->isEnabled());
        EXPECT_FALSE(w->btnCancel->isEnabled());
        // Remove is enabled once the scan is over, even when no rows were found.
        EXPECT_TRUE(w->btnRemoveADS->isEnabled());
        EXPECT_EQ(w->btnViewStreamContents->isEnabled(), !c.rows.empty());
        EXPECT_FALSE(w->ProgressBar1->isVisible());
        EXPECT_EQ(w->ProgressBar1->value(), 0);
        EXPECT_TRUE(w->PNGImageButton1->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // A fresh scan lists every row unchecked.
        for (int row = 0; row < w->model().rowCount(); ++row)
            EXPECT_FALSE(w->model().isChecked(row));
    }
}

// The catalogue's benign streams are left out on request, whatever "Ignore
// safe ADS content" says; the row's tool tip tells what a known stream is.
TEST_F(MainWindowTest, HideKnownHarmlessStreamsLeavesOutTheBenignOnes) {
    fixtures::AttachedVolume vol(R"(
        stream a.txt:favicon "icon"
        stream a.txt:AFP_AfpInfo "info"
        stream a.txt:Zone.Identifier "[ZoneTransfer]"
        stream a.txt:notes "hello"
    )");
    auto w = makeWindow();
    w->edtPath->setText(QStringLiteral("C:\\"));
    w->rbFindOnFolder->setChecked(true);
    w->cbIgonreADS->setChecked(false);
    EXPECT_FALSE(w->cbHideKnown->isChecked());
    w->btnScan->click();
    // With nothing hidden and safe streams included, all four streams are listed.
    EXPECT_EQ(w->model().rowCount(), 4);

    w->cbHideKnown->setChecked(true);
    w->btnScan->click();
    // favicon and AFP_AfpInfo are hidden even though "Ignore safe ADS content" is off;
    // Zone.Identifier is kept by this option.
    EXPECT_EQ(rowsOf(w->model()),
              (std::vector<Row>{{"C:\\a.txt", "Zone.Identifier", 14}, {"C:\\a.txt", "notes", 5}}));
    // The row order is not fixed, so the Zone.Identifier row is found by looking at which stream
    // came first.
    const int mark = w->model().rows()[0].stream == u"notes" ? 1 : 0;
    const QString tip = w->model().data(w->model().index(mark, 0), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("Known stream (mark): Download mark")))
        << tip.toStdString();
    EXPECT_FALSE(w->model()
                     .data(w->model().index(1 - mark, 0), Qt::ToolTipRole)
                     .toString()
                     .contains(QStringLiteral("Known stream")));
}

TEST_F(MainWindowTest, StopKeepsTheRowsSoFarAndWritesTheTotals) {
    fixtures::AttachedVolume vol(scanVolume());
    auto w = makeWindow();
    w->rbFindOnAllNTFSDrives->setChecked(true);
    // The Stop click is queued before the scan starts; the scan lasts longer than one time slice,
    // so the click lands in the middle of it.
    duringScan([&] { w->btnCancel->click(); });
    w->btnScan->click();

    EXPECT_TRUE(w->scanner().Finder().Aborted());
    // Fewer files than bulkFiles scanned shows that the scan ended early instead of running to the
    // end.
    EXPECT_LT(w->scanner().FilesScanned, bulkFiles);
    EXPECT_EQ(w->statusText(), totals(*w));
    EXPECT_FALSE(w->ProgressBar1->isVisible());
    EXPECT_EQ(w->miScan->text(), QStringLiteral("Start Scan"));

    // "Abort Scan" in the menu stops a scan the same way.
    duringScan([&] { w->miScan->trigger(); });
    // While a scan runs, the same menu item reads "Abort Scan", so the queued trigger stops this
    // second scan.
    w->miScan->trigger();
    EXPECT_TRUE(w->scanner().Finder().Aborted());
    EXPECT_EQ(w->statusText(), totals(*w));
    EXPECT_EQ(w->miScan->text(), QStringLiteral("Start Scan"));
}

TEST_F(MainWindowTest, ClosingAsksOnlyDuringAScanAndYesStopsIt) {
    fixtures::AttachedVolume vol(scanVolume());
    ScriptedDialogResponder dialogs;
    auto w = makeWindow();
    // With no scan running, closing asks nothing and succeeds.
    EXPECT_TRUE(w->close()) << "idle: no question";
    EXPECT_TRUE(dialogs.requests().empty());

    // The window was closed just above, so it is shown again before the scan.
    w->show();
    w->rbFindOnAllNTFSDrives->setChecked(true);
    duringScan([&] {
        // The answer is queued before close() asks: No refuses the close and the scan goes on.
        dialogs.answerMessage(ModalResult::No);
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->scanning()) << "No keeps the scan going";

        dialogs.answerMessage(ModalResult::Yes);
        // A Yes answer stops the scan first and then lets the window close, all while still inside
        // the scan's event loop.
        EXPECT_TRUE(w->close());
        EXPECT_TRUE(w->scanner().Finder().Aborted()) << "Yes stopped the scan first";
    });
    w->btnScan->click();

    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->scanner().Finder().Aborted());
    EXPECT_EQ(w->statusText(), totals(*w));
    // Two questions, one for each close attempt during the scan.
    ASSERT_EQ(dialogs.requests().size(), 2u);
    for (const DialogRequest& r : dialogs.requests()) {
        EXPECT_EQ(r.text, QStringLiteral("Close the application?"));
        EXPECT_EQ(r.kind, MessageKind::Confirmation);
        EXPECT_EQ(r.buttons, MessageButtons::YesNo);
    }
}

TEST_F(MainWindowTest, RefusesLocationsThatAreNoFolderOrNotNTFS) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"\ndir Docs");
    QTemporaryDir attachedHost;
    QTemporaryDir unattachedHost;
    // This host folder is attached as its own volume, so the Refuses test can point at a location
    // that is not NTFS.
    ASSERT_TRUE(platform::attachSource(attachedHost.path().toStdString()).ok);
    ScriptedDialogResponder dialogs;
    auto w = makeWindow();
    // The kept row shows that a refused location leaves the earlier results in place.
    w->model().append({u"C:\\kept", u"s", 1});

    struct Case {
        const char* name;
        QString typed;
        QString status; // expected when no dialog is shown
        bool notNTFS;
    };
    const Case cases[] = {
        {"empty", QString(), InvalidPath, false},
        {"a missing folder", QStringLiteral("C:\\Missing"), InvalidPath, false},
        {"a file", QStringLiteral("C:\\a.txt"), InvalidPath, false},
        {"an unattached letter", QStringLiteral("Q:\\"), InvalidPath, false},
        {"a missing host path", QStringLiteral("/no/such/folder"), InvalidPath, false},
        {"a host folder attached as a volume", attachedHost.path(), {}, true},
        {"a host folder on no attached volume", unattachedHost.path(), {}, true},
    };
    for (const Case& c : cases) {
        // Each case runs twice, once by the button and once by the menu item, to check that both
        // take the same path.
        for (bool fromMenu : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (fromMenu ? ", from the menu" : ""));
            // The "before" marker shows whether the refusal changed the status or only showed a
            // dialog.
            w->setStatusText(QStringLiteral("before"));
            w->edtPath->setText(c.typed);
            w->rbFindOnFolder->setChecked(true);
            // The number of requests so far is remembered, so each case counts only the dialogs it
            // raised itself.
            const std::size_t asked = dialogs.requests().size();
            if (fromMenu)
                w->miScan->trigger();
            else
                w->btnScan->click();

            EXPECT_EQ(w->miScan->text(), QStringLiteral("Start Scan"));
            EXPECT_EQ(w->model().rowCount(), 1) << "the list is left as it was";
            EXPECT_TRUE(w->btnScan->isEnabled());
            if (c.notNTFS) {
                ASSERT_EQ(dialogs.requests().size(), asked + 1);
                EXPECT_EQ(dialogs.requests().back().text, NotNTFS);
                EXPECT_EQ(dialogs.requests().back().kind, MessageKind::Warning);
                EXPECT_EQ(dialogs.requests().back().buttons, MessageButtons::Ok);
                EXPECT_EQ(w->statusText(), QStringLiteral("before"));
            } else {
                EXPECT_EQ(dialogs.requests().size(), asked);
                EXPECT_EQ(w->statusText(), c.status);
            }
        }
    }
}

TEST_F(MainWindowTest, TypingOrBrowsingAPathSelectsTheFolderOption) {
    fixtures::AttachedVolume vol("dir Docs/Sub");
    ScriptedDialogResponder dialogs;
    auto w = makeWindow();

    // Typing text selects the folder option.
    w->edtPath->setText(QStringLiteral("C:\\D"));
    EXPECT_TRUE(w->rbFindOnFolder->isChecked());
    w->rbFindOnAllNTFSDrives->setChecked(true);
    w->edtPath->clear();
    // Clearing the box leaves the chosen option as it was.
    EXPECT_TRUE(w->rbFindOnAllNTFSDrives->isChecked()) << "emptying the box changes nothing";

    dialogs.answerFolder(QStringLiteral("C:\\Docs\\Sub"));
    w->btnBrowse->click();
    EXPECT_EQ(w->edtPath->text(), QStringLiteral("C:\\Docs\\Sub"));
    EXPECT_TRUE(w->rbFindOnFolder->isChecked());
    EXPECT_EQ(w->statusText(), QStringLiteral("Waiting for scan location"));

    w->rbFindOnWindowsFolder->setChecked(true);
    // Picking the same folder again still selects the folder option, even though the path text
    // does not change.
    dialogs.answerFolder(QStringLiteral("C:\\Docs\\Sub")); // the same folder again
    w->btnBrowse->click();
    EXPECT_TRUE(w->rbFindOnFolder->isChecked());

    // An empty answer (cancelled) and a missing folder both leave the path unchanged and put the
    // status back to waiting for user action.
    for (const QString& answer : {QString(), QStringLiteral("C:\\Missing")}) {
        dialogs.answerFolder(answer);
        w->btnBrowse->click();
        EXPECT_EQ(w->edtPath->text(), QStringLiteral("C:\\Docs\\Sub"));
        EXPECT_EQ(w->statusText(), QStringLiteral("Waiting for user action"));
    }
    ASSERT_FALSE(dialogs.requests().empty());
    EXPECT_EQ(dialogs.requests().back().type, DialogRequest::Type::SelectFolder);
    EXPECT_EQ(dialogs.requests().back().text, QString());
    // The picker opens at the path already in the box.
    EXPECT_EQ(dialogs.requests().back().startFolder, QStringLiteral("C:\\Docs\\Sub"));
}

TEST_F(MainWindowTest, TickActionsLeaveTheSelectionAlone) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    auto w = makeWindow();
    for (int tag : {1, 2, 3})
        w->SelectAction(tag); // an empty list stays as it is
    EXPECT_EQ(w->CheckedCount(), 0);

    addRows(*w, {1, 2, 3, 4});
    w->model().setChecked(0, true);
    w->model().setChecked(2, true);
    select(*w, 1);
    // Invert turns checks on rows 0 and 2 into checks on rows 1 and 3; the selected row 1 stays
    // selected through this and through All and None.
    w->miInvert->trigger();
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(w->model().isChecked(row), row % 2 == 1) << row;
    w->miAll->trigger();
    EXPECT_EQ(w->CheckedCount(), 4);
    w->miNone->trigger();
    EXPECT_EQ(w->CheckedCount(), 0);
    EXPECT_EQ(w->selectedRow(), 1);

    // Rows reported by a scan count as soon as they are reported.
    w->ScannerStreamFound(u"C:\\late", TADSObject{u"s", 1});
    EXPECT_TRUE(w->btnViewStreamContents->isEnabled());
    w->SelectAction(1);
    EXPECT_EQ(w->CheckedCount(), 5);
}

TEST_F(MainWindowTest, ViewItemNeedsASelectedRowWithContent) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    auto w = makeWindow();
    // Row 0 has size 0 and row 1 has size 1, so only row 1 has content to view.
    addRows(*w, {0, 1});
    struct Case {
        int select;
        bool enabled;
    };
    for (const Case c : {Case{-1, false}, Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.select);
        w->lvMain->clearSelection();
        if (c.select >= 0)
            select(*w, c.select);
        // The menu's state is only worked out when it is about to show, so the signal is sent by
        // hand instead of opening the menu.
        emit w->pmFiles->aboutToShow();
        EXPECT_EQ(w->miView->isEnabled(), c.enabled);
    }
}

TEST_F(MainWindowTest, ClickSetsTheHintAndDoubleClickOpensTheViewer) {
    fixtures::AttachedVolume vol("stream a.txt:empty \"\"\nstream b.txt:s \"abc\"");
    auto w = makeWindow();
    w->model().append({u"C:\\a.txt", u"empty", 0});
    w->model().append({u"C:\\b.txt", u"s", 3});
    EXPECT_EQ(w->lvMainHint(), QString());

    QWidget* viewport = w->lvMain->viewport();
    for (int row : {1, 0}) {
        const QPoint at = w->lvMain->visualRect(w->model().index(row, 1)).center();
        uitest::pressLeft(viewport, at);
        uitest::releaseLeft(viewport, at);
        // The clicks go to column 1, and a click still selects the whole row and sets the hint to
        // that row's file.
        EXPECT_EQ(w->selectedRow(), row);
        EXPECT_EQ(w->lvMainHint(),
                  row == 0 ? QStringLiteral("C:\\a.txt") : QStringLiteral("C:\\b.txt"));
    }

    const QPoint at = w->lvMain->visualRect(w->model().index(0, 1)).center();
    uitest::sendMouse(viewport, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    // A double click opens the viewer even for a stream of size 0, which the View menu item
    // refuses.
    EXPECT_TRUE(w->pnlViewADSContents->isVisible()) << "also for a stream of size 0";
    EXPECT_EQ(w->pnlViewADSContents->pos(), QPoint(8, 16));
}

TEST_F(MainWindowTest, ProgressShowsTheFolderAndAPercentageWithinTheBar) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    auto w = makeWindow();
    // 250 after 42: a bar given a value past its range keeps its last one, so
    // only a clamp shows 100 here.
    for (const auto& [percent, shown] :
         {std::pair{0, 0}, {42, 42}, {250, 100}, {7, 7}, {100, 100}}) {
        w->ScannerProgress(u"C:\\Docs\\", std::uint8_t(percent));
        EXPECT_EQ(w->statusText(), QStringLiteral("C:\\Docs\\"));
        EXPECT_EQ(w->ProgressBar1->value(), shown) << percent;
    }
    // A scan starts busy (as enterScanning leaves the bar): no count yet keeps
    // it so, with its status; the first count makes it a percentage.
    w->ProgressBar1->setRange(0, 0);
    w->setStatusText(QStringLiteral("Scanning..."));
    w->ScannerProgress(u"C:\\Docs\\", 0);
    // A count of 0 leaves the bar busy and the status on "Scanning...", so a scan that has not
    // counted yet does not show 0%.
    EXPECT_EQ(w->ProgressBar1->maximum(), 0);
    EXPECT_EQ(w->statusText(), QStringLiteral("Scanning..."));
    w->ScannerProgress(u"C:\\Docs\\", 3);
    EXPECT_EQ(w->ProgressBar1->maximum(), 100);
    EXPECT_EQ(w->ProgressBar1->value(), 3);
    EXPECT_EQ(w->statusText(), QStringLiteral("C:\\Docs\\"));
}

TEST_F(MainWindowTest, TheLinkOpensTheInformationPopUpAndTheHeaderButtonTheHelpPage) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    auto w = makeWindow();
    QList<QUrl> opened;
    const UrlOpener previous = setUrlOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    for (QWidget* link :
         {static_cast<QWidget*>(w->lblWhatAreADS), static_cast<QWidget*>(w->imgWhatAreADS)}) {
        SCOPED_TRACE(link->objectName().toStdString());
        const QPoint at = link->rect().center();
        uitest::pressLeft(link, at);
        uitest::releaseLeft(link, at);
        // Both the label and its image open the same information pop-up.
        ASSERT_NE(w->infoPopUp(), nullptr);
        EXPECT_TRUE(w->infoPopUp()->isVisible());
        w->infoPopUp()->close();
    }
    const QPoint at = w->PNGImageButton1->rect().center();
    uitest::pressLeft(w->PNGImageButton1, at);
    uitest::releaseLeft(w->PNGImageButton1, at);
    setUrlOpener(previous);
    // The header button asks for the help page only when one is found from the application's
    // folder, so either 0 or 1 URLs are recorded.
    EXPECT_EQ(opened.size(),
              FindHelpPage(QCoreApplication::applicationDirPath()).isEmpty() ? 0 : 1);
}

// What a tooltip shows: its rich text rendered to plain.
QString shownToolTip(const QString& toolTip) {
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

TEST_F(MainWindowTest, ALongStatusTextIsElidedAndNeverWidensTheWindow) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    auto w = makeWindow();
    const QSize size = w->size();
    // The narrowest allowed width is taken before the long texts, to check that none of them
    // raises it.
    const int narrowest = w->minimumSizeHint().width();
    QString deep = QStringLiteral("C:");
    // The path is built to well over 330 characters, far wider than the window at its design size.
    while (deep.size() < 330)
        deep += QStringLiteral("\\a folder with a rather long name");
    deep += QStringLiteral("\\file.txt");
    for (const QString& text : {deep, QStringLiteral("Processing: ") + deep,
                                QStringLiteral("Log saved as /tmp/") + deep}) {
        w->setStatusText(text);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->size(), size);
        EXPECT_EQ(w->minimumSizeHint().width(), narrowest);
        EXPECT_EQ(w->statusText(), text);
        // The text is read from the status bar's child named sbMainText, not from statusText(), so
        // the check covers what is actually on screen.
        auto* shown = w->sbMain->findChild<QWidget*>(QStringLiteral("sbMainText"));
        ASSERT_NE(shown, nullptr);
        EXPECT_LE(shown->width(), w->width());
        EXPECT_EQ(shownToolTip(shown->toolTip()), text) << "the whole text in the tooltip";
    }
}

TEST_F(MainWindowTest, KeysOpenAndLeaveTheViewerAndAskToDelete) {
    fixtures::AttachedVolume vol("stream a.txt:s \"abc\"");
    auto w = makeWindow();
    // The fourth field makes this a ready row with content, so Enter has something to view.
    w->model().append({u"C:\\a.txt", u"s", 3, true});
    w->show();
    QApplication::setActiveWindow(w.get());
    select(*w, 0);
    // lvMainClick runs the click handler directly, just as a mouse click would after the select
    // above.
    w->lvMainClick();
    w->lvMain->setFocus();
    QTest::keyClick(w->lvMain, Qt::Key_Return);
    ASSERT_TRUE(w->pnlViewADSContents->isVisible()) << "Enter views the current row";
    QTest::keyClick(w->pnlViewADSContents, Qt::Key_Escape);
    EXPECT_FALSE(w->pnlViewADSContents->isVisible()) << "Esc leaves the viewer";

    ScriptedDialogResponder dialogs;
    // The answer No is queued before Delete asks, so the row survives and the confirmation text
    // can be checked.
    dialogs.answerMessage(ModalResult::No);
    w->lvMain->setFocus();
    QTest::keyClick(w->lvMain, Qt::Key_Delete);
    ASSERT_EQ(dialogs.requests().size(), 1u) << "Delete asks first";
    EXPECT_TRUE(
        dialogs.requests()[0].text.startsWith(QStringLiteral("This operation will delete")));
    EXPECT_EQ(w->model().rowCount(), 1);
}

TEST_F(MainWindowTest, NamesThatLookLikeMarkupShowAsTheyAre) {
    fixtures::AttachedVolume vol("file a.txt \"x\"");
    auto w = makeWindow();
    // A file name with tags and an image element, which rich text would render instead of showing.
    const QString file = QStringLiteral("C:\\<b>bold</b> <img src=x>.txt");
    const QString stream = QStringLiteral("<i>s</i>&amp;");
    w->model().append({file.toStdU16String(), stream.toStdU16String(), 0});
    select(*w, 0);
    w->lvMainClick();
    EXPECT_EQ(w->lvMainHint(), file);
    EXPECT_EQ(shownToolTip(w->lvMain->viewport()->toolTip()), file);
    // The row's own tooltip too: the name cannot hide the kind line after it.
    const QString rowTip =
        shownToolTip(w->model().data(w->model().index(0, 0), Qt::ToolTipRole).toString());
    // Once rendered as plain text, the tooltip still starts with the literal file:stream and then
    // the Kind line.
    EXPECT_TRUE(rowTip.startsWith(file + u':' + stream + QStringLiteral("\nKind: ")))
        << rowTip.toStdString();
    w->miViewClick();
    const TStreamViewer& viewer = *w->pnlViewADSContents;
    // PlainText format keeps the viewer's labels from reading the names as markup.
    for (QLabel* label : {viewer.itemLabel(), viewer.nameLabel(), viewer.sizeLabel()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_EQ(viewer.itemLabel()->text(), QStringLiteral("Item: ") + file);
    EXPECT_EQ(viewer.nameLabel()->text(), QStringLiteral("ADS Name: ") + stream);
}

TEST_F(MainWindowTest, NoCommandRunsDuringAScan) {
    fixtures::AttachedVolume vol(scanVolume());
    ScriptedDialogResponder dialogs;
    auto w = makeWindow();
    w->rbFindOnAllNTFSDrives->setChecked(true);
    duringScan([&] {
        // Selecting all while scanning is allowed; the commands below must still refuse to run.
        w->SelectAction(1);
        for (QAction* command : {w->miSaveSelectedToDisk, w->miSaveCheckedToDisk, w->miDelete,
                                 w->miScanLog, w->miMD5Hash}) {
            EXPECT_FALSE(command->isEnabled()) << command->objectName().toStdString();
            // Each disabled action is triggered anyway, to check that its handler also refuses.
            command->trigger();
        }
        EXPECT_FALSE(w->pnlViewADSContents->saveButton()->isEnabled());
        EXPECT_FALSE(w->btnRemoveADS->isEnabled());
        // Also when reached past the disabled controls.
        select(*w, 0);
        // The viewer's handlers are called directly, going past the disabled controls.
        w->pnlViewADSContents->miViewClick();
        w->pnlViewADSContents->btnSaveADStoDiskClick();
    });
    w->btnScan->click();
    // No command reached a dialog, which shows that every one of them refused while the scan ran.
    EXPECT_TRUE(dialogs.requests().empty()) << "no command asked anything";
    EXPECT_EQ(w->statusText(), totals(*w));
    for (QAction* command :
         {w->miSaveSelectedToDisk, w->miSaveCheckedToDisk, w->miDelete, w->miScanLog})
        EXPECT_TRUE(command->isEnabled()) << command->objectName().toStdString();
    EXPECT_TRUE(w->pnlViewADSContents->saveButton()->isEnabled());
}

TEST_F(MainWindowTest, NoScanStartsDuringADeleteAndItsStatusCountsWhatHappened) {
    fixtures::AttachedVolume vol(scanVolume());
    ScriptedDialogResponder dialogs;
    auto w = makeWindow();
    w->rbFindOnAllNTFSDrives->setChecked(true);
    w->btnScan->click();
    // Three rows, because the ignore-safe option is on by default and the Zone.Identifier stream
    // is left out.
    ASSERT_EQ(w->model().rowCount(), 3);
    const auto scanned = w->scanner().FilesScanned;
    w->SelectAction(1);

    dialogs.answerMessage(ModalResult::Yes);
    bool tried = false;
    // Runs while the delete pumps messages between its rows.
    QTimer::singleShot(0, w.get(), [&] {
        tried = true;
        EXPECT_TRUE(w->commandRunning());
        EXPECT_FALSE(w->btnScan->isEnabled());
        EXPECT_FALSE(w->miScan->isEnabled());
        // Both scan entry points are called directly while a delete is running; neither may start
        // a scan.
        w->btnScanClick();
        w->miScanClick();
        EXPECT_FALSE(w->scanning());
    });
    w->miDelete->trigger();

    EXPECT_TRUE(tried);
    EXPECT_EQ(w->scanner().FilesScanned, scanned) << "no second scan ran";
    EXPECT_EQ(w->model().rowCount(), 0);
    EXPECT_EQ(w->statusText(), QStringLiteral("All selected streams were deleted"));
    TADSObjectArray left;
    TFileADS(u"C:\\Docs\\a.txt").EnumStreams(left);
    // Every listed stream was deleted; the safe Zone.Identifier stream was never listed, so it is
    // still on disk.
    ASSERT_EQ(left.size(), 1u) << "only the safe stream stays";
    EXPECT_EQ(left[0].Name, u"Zone.Identifier");
    EXPECT_TRUE(w->btnScan->isEnabled());
    EXPECT_TRUE(w->miScan->isEnabled());
}

TEST_F(MainWindowTest, ASaveRunsInTheBackgroundAndStopOrCloseEndsIt) {
    // A gigabyte of hole: quick to make, and long enough to copy that Stop
    // always comes first, even on a loaded machine.
    fixtures::AttachedVolume vol("size 32M\nstream big.bin:data size=1G sparse");
    ScriptedDialogResponder dialogs;
    QTemporaryDir out;
    auto w = makeWindow();
    // The row is marked checked and sized at 2^30 bytes to match the sparse stream.
    w->model().append({u"C:\\big.bin", u"data", std::int64_t(1) << 30, true});

    // The first round stops the save with Stop and the second by closing; the second round shows
    // the window again after the close.
    for (const bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing ? "closing" : "Stop");
        w->show();
        dialogs.answerFolder(out.path());
        if (byClosing) {
            // The close answers are queued in the order they are asked: first No, then Yes.
            dialogs.answerMessage(ModalResult::No);
            dialogs.answerMessage(ModalResult::Yes);
        }
        bool checked = false;
        // Polled from the first turn of the window's loop during the run: the
        // copy must not be over before Stop (or the close) reaches it.
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, w.get(), [&] {
            // A zero-interval poll keeps firing until the save is running, then checks just once.
            if (checked || !w->commandRunning())
                return;
            checked = true;
            poll.stop();
            EXPECT_FALSE(w->btnScan->isEnabled());
            EXPECT_FALSE(w->miScan->isEnabled());
            EXPECT_TRUE(w->btnCancel->isEnabled());
            EXPECT_TRUE(w->ProgressBar1->isVisible());
            EXPECT_FALSE(w->PNGImageButton1->isVisible());
            EXPECT_FALSE(w->miSaveCheckedToDisk->isEnabled());
            // Scan must not start while the save runs.
            w->btnScanClick();
            EXPECT_FALSE(w->scanning());
            if (byClosing) {
                EXPECT_FALSE(w->close()) << "No: the save goes on";
                EXPECT_TRUE(w->commandRunning());
                EXPECT_TRUE(w->close());
            } else {
                w->btnCancel->click();
            }
        });
        poll.start();
        w->miSaveCheckedToDisk->trigger();

        EXPECT_TRUE(checked) << "the window's thread ran while the stream was copied";
        EXPECT_FALSE(w->commandRunning());
        // Both ways of ending it report 0 of 1 saved, because the gigabyte copy cannot finish
        // before the stop arrives.
        EXPECT_EQ(w->statusText(), QStringLiteral("Stopped: 0 of 1 streams were saved to disk"));
        EXPECT_TRUE(QDir(out.path())
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty())
            << "the partial file is gone";
        EXPECT_FALSE(w->ProgressBar1->isVisible());
        EXPECT_TRUE(w->btnScan->isEnabled());
        EXPECT_FALSE(w->btnCancel->isEnabled());
        EXPECT_EQ(w->isVisible(), !byClosing);
    }
    const auto asked = dialogs.requests();
    // Four requests: the folder for each round plus the No and Yes close questions of the second
    // round; asked[2] is the first close question.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[2].text, QStringLiteral("Close the application?"));
}

// Answers the next modal dialog through its own buttons.
void clickWhenModal(const QString& buttonText) {
    uitest::whenModal([buttonText](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // The button is matched by its visible text, mnemonic ampersand included, as in "&No".
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == buttonText) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << buttonText.toStdString();
        // Closing the box when no button matches keeps the modal loop from blocking the rest of
        // the test.
        modal->close();
    });
}

void chooseFolderWhenModal(const QString& folder) {
    uitest::whenModal([folder](QWidget* modal) {
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            files->setDirectory(folder);
            // accept is called through QDialog, where it is public; the call still goes to the
            // file dialog's own override.
            static_cast<QDialog*>(files)->accept();
        } else if (auto* volumes = qobject_cast<TVolumeFolderDialog*>(modal)) {
            volumes->folderEdit()->setText(folder);
            volumes->accept();
        } else {
            ADD_FAILURE() << "not a folder picker";
            modal->close();
        }
    });
}

TEST_F(MainWindowTest, CommandFlowsThroughTheRealDialogs) {
    fixtures::AttachedVolume vol(R"(
        stream Docs/a.txt:notes "hello"
        stream Docs/b.txt:other "bye"
    )");
    QTemporaryDir notNTFS;
    QTemporaryDir out;
    // A host folder is attached as an extra volume, and its letter is used below as a location
    // that is not NTFS.
    const auto host = platform::attachSource(notNTFS.path().toStdString());
    ASSERT_TRUE(host.ok);
    auto w = makeWindow();

    // "...": the volume picker.
    chooseFolderWhenModal(QStringLiteral("C:\\Docs"));
    w->btnBrowse->click();
    EXPECT_EQ(w->edtPath->text(), QStringLiteral("C:\\Docs"));

    // The refusal of a location that is not NTFS.
    w->edtPath->setText(QString(QChar(host.letter)) + QStringLiteral(":\\"));
    // The OK handler is set up before the click, because the warning box blocks inside the click.
    clickWhenModal(QStringLiteral("OK"));
    w->btnScan->click();
    EXPECT_EQ(w->model().rowCount(), 0);

    // The close query during a scan: No, then Yes.
    w->edtPath->setText(QStringLiteral("C:\\Docs"));
    duringScan([&] {
        // No keeps the window and the scan going, so the scan of C:\Docs finishes with both of its
        // streams.
        clickWhenModal(QStringLiteral("&No"));
        EXPECT_FALSE(w->close());
        EXPECT_TRUE(w->scanning());
    });
    w->btnScan->click();
    ASSERT_EQ(w->model().rowCount(), 2);
    w->SelectAction(1);

    // The save and log folders.
    chooseFolderWhenModal(out.path());
    w->miSaveCheckedToDisk->trigger();
    EXPECT_EQ(w->statusText(), QStringLiteral("All selected streams were saved to disk"));
    // The saved file is named after the file and the stream, joined by an underscore.
    EXPECT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("a.txt_notes"))));
    chooseFolderWhenModal(out.path());
    w->miScanLog->trigger();
    EXPECT_TRUE(w->statusText().startsWith(QStringLiteral("Log saved as ")));

    // The delete confirmation: No touches nothing, Yes deletes.
    clickWhenModal(QStringLiteral("&No"));
    w->miDelete->trigger();
    // Answering No to the delete confirmation leaves both rows and reports the process as aborted.
    EXPECT_EQ(w->statusText(), QStringLiteral("Process aborted"));
    EXPECT_EQ(w->model().rowCount(), 2);
    clickWhenModal(QStringLiteral("&Yes"));
    w->miDelete->trigger();
    EXPECT_EQ(w->statusText(), QStringLiteral("All selected streams were deleted"));
    EXPECT_EQ(w->model().rowCount(), 0);

    // Closing during a scan, answered Yes, stops it and closes.
    w->rbFindOnAllNTFSDrives->setChecked(true);
    duringScan([&] {
        // Yes stops the scan and closes the window from inside the scan's event loop.
        clickWhenModal(QStringLiteral("&Yes"));
        EXPECT_TRUE(w->close());
    });
    w->btnScan->click();
    EXPECT_FALSE(w->isVisible());
}

TEST_F(MainWindowTest, TheStartStatusNamesTheSourcesOrTheirCountAndTheFirst) {
    fixtures::AttachedVolume first("label FIRST\nfile a.txt \"x\"");
    auto w = makeWindow();
    const QString image = QString::fromStdString(first.image().string());
    // An empty error list makes the status describe the attached sources; with one source it names
    // its letter, label and image.
    w->reportSources({});
    EXPECT_EQ(w->statusText(), QStringLiteral("Attached C: FIRST (") + image + u')');

    std::vector<QTemporaryDir> folders(4);
    for (const QTemporaryDir& folder : folders)
        ASSERT_TRUE(platform::attachSource(folder.path().toStdString()).ok);
    w->reportSources({});
    // Four folders plus the volume make five sources; the status then gives the count and names
    // only the first.
    EXPECT_EQ(w->statusText(),
              QStringLiteral("Attached 5 sources, the first C: FIRST (") + image + u')');

    // A non-empty list of errors is shown as the status in place of the sources.
    w->reportSources({QStringLiteral("Could not attach x.img: No such file or directory")});
    EXPECT_EQ(w->statusText(), QStringLiteral("Could not attach x.img: No such file or directory"));
}

} // namespace
} // namespace tarnwick
