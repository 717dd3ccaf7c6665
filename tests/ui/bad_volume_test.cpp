// SPDX-License-Identifier: GPL-3.0-or-later
// The window over a volume that is damaged or crafted to loop: the scan ends
// with the rows it found and its totals, and the window stays usable.

#include <gtest/gtest.h>

#include <algorithm>

#include <QPushButton>
#include <QRadioButton>

#include "image_damage.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/results_model.h"
#include "widget_test_support.h"

namespace tarnwick {
namespace {

std::vector<std::string> rowsOf(const ResultsModel& model) {
    std::vector<std::string> rows;
    for (const ResultRow& r : model.rows())
        rows.push_back(QString::fromStdU16String(r.file + u":" + r.stream).toStdString());
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(BadVolumeWindow, ScanEndsWithTheRowsFoundAndItsStatusAndCanRunAgain) {
    uitest::application();
    fixtures::TempVolume volume(R"(
        stream Docs/a.txt:s "1"
        stream Broken/b.txt:s "22"
        stream Zed/c.txt:s "333"
        entry Zed "loop" -> Zed
        entry Docs "" -> Docs
    )");
    // The folder record of Broken no longer reads as one.
    std::uint64_t broken = 0;
    for (const auto& e : fixtures::tskListing(volume.path()))
        if (e.path == "Broken" && e.stream.empty())
            broken = e.inode;
    ASSERT_NE(broken, 0u);
    fixtures::patchImage(volume.path(), fixtures::mftRecordOffset(volume.path(), broken),
                         "\xde\xad\xbe\xef");
    platform::detachAll();
    ASSERT_TRUE(platform::attachSource(volume.path().string()).ok);

    {
        TfrmTarnwick w(QStringLiteral("1.23c"), QStringLiteral("March 3, 2011"));
        w.show();
        w.rbFindOnAllNTFSDrives->setChecked(true);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            w.btnScan->click();
            EXPECT_EQ(rowsOf(w.model()),
                      (std::vector<std::string>{"C:\\Docs\\a.txt:s", "C:\\Zed\\c.txt:s"}));
            const QString totals =
                QStringLiteral("Found 2 item(s) containing ADS out of %1 file(s) scanned")
                    .arg(w.scanner().FilesScanned);
            // The empty name and the loop at least; a damaged record may add one.
            EXPECT_TRUE(w.statusText().startsWith(totals + QStringLiteral(", ")) &&
                        w.statusText().endsWith(QStringLiteral(" entries left out")))
                << w.statusText().toStdString();
            EXPECT_TRUE(w.btnScan->isEnabled());
            EXPECT_FALSE(w.btnCancel->isEnabled());
        }
    }
    platform::detachAll();
}

} // namespace
} // namespace tarnwick
