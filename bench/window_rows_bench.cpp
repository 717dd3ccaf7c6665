// SPDX-License-Identifier: GPL-3.0-or-later
// Rows arriving in the window as a scan reports them: each report is followed
// by one turn of the event loop, as under a real scan, where every file is
// handed to the window thread on its own. Prints the time, the longest turn
// (how long the window could not answer) and the memory per row; then the
// same with one model insertion per row, which the list lays out anew each
// time, for comparison over fewer rows.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>

#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/results_model.h"

namespace {

using Clock = std::chrono::steady_clock;

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

std::u16string pathOf(int i) {
    const std::string text = "C:\\Users\\Public\\Documents\\Folder" + std::to_string(i / 100) +
                             "\\file" + std::to_string(i) + ".txt";
    return std::u16string(text.begin(), text.end());
}

template <typename Append>
void run(const char* what, int rows, tarnwick::TfrmTarnwick& window, Append append) {
    window.model().clear();
    QCoreApplication::processEvents();
    const long before = residentKiB();
    double longest = 0;
    const auto start = Clock::now();
    for (int i = 0; i < rows; ++i) {
        append(i);
        const auto turn = Clock::now();
        QCoreApplication::processEvents();
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - turn).count());
    }
    window.model().showPending();
    QCoreApplication::processEvents();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = residentKiB();
    std::printf("%-34s %7d rows: %7.2f s, %9.0f rows/s, longest turn %6.1f ms, "
                "RSS +%ld KiB (%.0f bytes/row)\n",
                what, window.model().rowCount(), took, rows / took, longest * 1e3, after - before,
                (after - before) * 1024.0 / rows);
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tarnwick::TfrmTarnwick window(QStringLiteral("bench"), QStringLiteral("today"));
    window.show();

    run("through the scan handler", 100000, window, [&](int i) {
        window.ScannerStreamFound(pathOf(i), {u"Zone.Identifier", 26});
    });
    run("one insertion per row", 10000, window, [&](int i) {
        window.model().append({pathOf(i), u"Zone.Identifier", 26});
    });
    return 0;
}
