// SPDX-License-Identifier: GPL-3.0-or-later
// The window's own scan, timed end to end (attaching the image, the scan, the
// rows shown), next to `tarnwick-cli scan` over the same image in the same
// run: with the $MFT index and with the folder walk. Also shows how the
// window's progress bar moved: a bar that stalls or stops short of its end
// shows a count of entries that does not match the walk.
// The longest time the window's event loop was blocked is shown for the scan
// and for scrolling the finished list page by page (rows painted, their tips
// asked for as hovering does): the kinds of rows are read on a worker, so a
// slow source must not stall either.
// Usage: gui_scan_bench [FILES | IMAGE]   (default: a generated volume of 100000 files)
//        gui_scan_bench --large          the volume of 1000000 files that
//                                        large-volume.sh keeps in the cache
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench_image.h"
#include "bench_support.h"
#include "ntfs/testing.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/results_model.h"

namespace {

using tarnwick::TfrmTarnwick;

struct Progress {
    int updates = 0;
    int highest = 0;
    int largestStep = 0;
};

// The longest gap between two turns of the event loop while it runs.
class LoopWatch {
public:
    LoopWatch() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    // Milliseconds.
    double stop() {
        tick();
        timer_.stop();
        return double(longest_) / 1e6;
    }

private:
    void tick() {
        const qint64 gap = clock_.nsecsElapsed();
        clock_.restart();
        longest_ = std::max(longest_, gap);
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

struct WindowRun {
    double seconds = 0;
    double longestBlockMs = 0; // the scan
    double attachBlockMs = 0;  // attaching the image (its index built)
    double cpuSeconds = 0;
    int rows = 0;
    long files = 0;
    Progress progress;
};

WindowRun scanInWindow(TfrmTarnwick& window, const std::string& image) {
    WindowRun run;
    int last = 0;
    const auto connection =
        QObject::connect(window.ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (!window.scanning() || value == 0) {
                return; // the reset when the scan ends
            }
            ++run.progress.updates;
            run.progress.largestStep = std::max(run.progress.largestStep, value - last);
            run.progress.highest = std::max(run.progress.highest, value);
            last = value;
        });
    tarnwick::platform::detachAll(); // attached again below: the index is built anew
    QCoreApplication::processEvents();
    const double cpuBefore = bench::cpuSeconds();
    LoopWatch watch;
    run.seconds = bench::seconds([&] {
        watch.start();
        if (!window.AttachSource(QString::fromStdString(image))) {
            std::fprintf(stderr, "%s cannot be attached\n", image.c_str());
            std::exit(1);
        }
        run.attachBlockMs = watch.stop();
        watch.start();
        window.btnScan->click();
        QCoreApplication::processEvents(); // the rows laid out and painted
    });
    run.longestBlockMs = watch.stop();
    run.cpuSeconds = bench::cpuSeconds() - cpuBefore;
    QObject::disconnect(connection);
    run.rows = window.model().rowCount();
    run.files = long(window.scanner().FilesScanned);
    return run;
}

// Scrolls the whole list a page at a time, as a user dragging through it:
// every page painted and each visible row's tip asked for. The longest the
// event loop was blocked, in milliseconds.
double scrollThrough(TfrmTarnwick& window) {
    QTreeView& list = *window.lvMain;
    QScrollBar& bar = *list.verticalScrollBar();
    LoopWatch watch;
    watch.start();
    for (int at = 0; at <= bar.maximum(); at += std::max(bar.pageStep(), 1)) {
        bar.setValue(at);
        for (QModelIndex row = list.indexAt(QPoint(1, 1)); row.isValid();
             row = list.indexBelow(row)) {
            if (!list.viewport()->rect().intersects(list.visualRect(row)))
                break;
            (void)window.model().data(row, Qt::ToolTipRole);
        }
        QCoreApplication::processEvents();
    }
    return watch.stop();
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const bench::BenchImage chosen = bench::chooseImage(argc, argv);
    const std::string& image = chosen.path;

    QApplication app(argc, argv);
    TfrmTarnwick window(QStringLiteral("bench"), QStringLiteral("today"));
    window.show();
    window.rbFindOnAllNTFSDrives->setChecked(true);
    window.cbIgonreADS->setChecked(false); // every stream a row, as the companion lists them
    QCoreApplication::processEvents();

    // Medians of three even on the large volume: single scans there were
    // seen to differ by a third from one run to the next.
    const int rounds = 3;
    for (const bool indexed : {true, false}) {
        tarnwick::ntfs::testing::useMftIndex(indexed);
        ::setenv("TARNWICK_MFT_INDEX", indexed ? "1" : "0", 1);
        std::vector<double> gui, guiCpu, cli, cliCpu;
        WindowRun last;
        double longestBlock = 0, attachBlock = 0;
        for (int round = 0; round < rounds; ++round) {
            last = scanInWindow(window, image);
            longestBlock = std::max(longestBlock, last.longestBlockMs);
            attachBlock = std::max(attachBlock, last.attachBlockMs);
            gui.push_back(last.seconds);
            guiCpu.push_back(last.cpuSeconds);
            const auto c = bench::runChild({TARNWICK_CLI, "scan", image});
            if (c.status != 0) {
                std::printf("the companion's scan failed (status %d)\n", c.status);
                return 1;
            }
            cli.push_back(c.seconds);
            cliCpu.push_back(c.cpuSeconds);
        }
        const double scrollBlock = scrollThrough(window);
        tarnwick::platform::detachAll();
        const double g = bench::median(gui), gc = bench::median(guiCpu);
        const double c = bench::median(cli), cc = bench::median(cliCpu);
        std::printf("%s: %ld files scanned, %d rows (medians of %d)\n",
                    indexed ? "with the MFT index" : "walking the folders", last.files, last.rows,
                    rounds);
        std::printf("  %-30s %7.3f s            | CPU %7.3f s\n", "tarnwick-cli scan", c, cc);
        std::printf("  %-30s %7.3f s %5.2fx cli | CPU %7.3f s %5.2fx cli\n", "the window's scan", g,
                    g / c, gc, gc / cc);
        std::printf("  progress bar: %d updates, reached %d%%, largest step %d points\n",
                    last.progress.updates, last.progress.highest, last.progress.largestStep);
        std::printf("  event loop blocked at most: %.1f ms attaching, %.1f ms scanning, %.1f ms "
                    "scrolling %d rows\n",
                    attachBlock, longestBlock, scrollBlock, last.rows);
    }
    std::printf("  target: the window's scan at most 1.2x the companion's; the event loop\n"
                "  never blocked for 50 ms or more\n");
    return 0;
}
