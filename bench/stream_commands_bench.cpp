// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and hashing many checked streams through the window's commands, as
// the window runs them: a status text and a turn of the event loop per row.
// Prints the time of each run for small and for larger streams, so that the
// cost per row and the cost per byte can be told apart.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <string>

#include "attached_volume.h"
#include "bench_support.h"
#include "scripted_dialogs.h"
#include "tarnwick/ui/results_model.h"
#include "tarnwick/ui/stream_commands.h"

namespace {

void run(int streams, int bytes) {
    std::string d =
        "size " + std::to_string(std::max(64, streams * bytes / (1 << 20) * 2 + 32)) + "M\n";
    for (int i = 0; i < streams; ++i) {
        d += "stream f" + std::to_string(i) + ".dat:s size=" + std::to_string(bytes) +
             " random seed=" + std::to_string(i + 1) + "\n";
    }
    tarnwick::fixtures::AttachedVolume vol(d);
    const std::u16string drive(1, vol.letter());

    QWidget window;
    tarnwick::ResultsModel model;
    int statuses = 0;
    tarnwick::CommandHost host;
    host.window = &window;
    host.model = &model;
    host.setStatus = [&](const QString&) { ++statuses; };
    host.selectedRow = [] { return -1; };
    for (int i = 0; i < streams; ++i) {
        const std::string file = "\\f" + std::to_string(i) + ".dat";
        model.append({drive + u":" + std::u16string(file.begin(), file.end()), u"s", bytes, true});
    }

    QTemporaryDir out;
    tarnwick::ScriptedDialogResponder dialogs;
    const double mib = double(streams) * bytes / (1 << 20);
    struct Command {
        const char* name;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"save checked", [&] { tarnwick::miSaveCheckedToDiskClick(host); }},
        {"MD5 report", [&] { tarnwick::SaveLog(host, false); }},
    };
    for (const Command& c : commands) {
        dialogs.answerFolder(out.path());
        statuses = 0;
        const double took = bench::seconds(c.run);
        std::printf("%-13s %5d streams of %8d bytes (%7.1f MiB): %6.2f s, %6.2f ms/stream, "
                    "%7.1f MiB/s, %d status texts\n",
                    c.name, streams, bytes, mib, took, took * 1000 / streams,
                    took > 0 ? mib / took : 0.0, statuses);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    run(1000, 16);
    run(1000, 64 << 10);
    run(50, 4 << 20);
    return 0;
}
