// SPDX-License-Identifier: GPL-3.0-or-later
// What it would cost to parse images in a child process: the in-process scan
// the window runs (rows collected in this process) next to `tarnwick-cli scan
// --json` in a child whose JSON Lines are read from a pipe and parsed into the
// same rows here. Wall and CPU time (child included), medians of 3.
// Usage: process_split_bench [FILES [PERCENT_WITH_STREAM]]
//        (default: 100000 files, at 1% and at 100% with a stream)
// The figures and the decision they led to are in the README.

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "ntfs_fixture.h"
#include "tarnwick/engine/stream_scanner.h"
#include "tarnwick/platform/volume_sources.h"

using namespace tarnwick;

namespace {

// One row per found stream, built the same way in both paths, so the two row counts can be
// compared directly.
struct Row {
    std::u16string file, stream;
    std::int64_t size;
};

// At 1 percent the shared generated volume is used, and it takes only the file count. Otherwise
// the size is at least 64M, plus files/200: 100,000 files give 564M. Files go 90 to a folder, and
// the folder number is split over three levels. For example, i = 12345 gives folder 137 and the
// path d1/s3/t7/f12345.dat. A file gets a Zone.Identifier stream when i % 100 < percent, so 100
// gives every file one.
std::string volumeWithStreams(int files, int percent) {
    if (percent == 1) {
        return bench::generatedVolume(files);
    }
    std::string d = "size " + std::to_string(std::max(64, files / 200 + 64)) + "M\n";
    for (int i = 0; i < files; ++i) {
        const int folder = i / 90;
        const std::string path = "d" + std::to_string(folder / 100) + "/s" +
                                 std::to_string(folder / 10 % 10) + "/t" +
                                 std::to_string(folder % 10) + "/f" + std::to_string(i) + ".dat";
        d += (i % 100 < percent ? "stream " + path + ":Zone.Identifier \"[ZoneTransfer]\"\n"
                                : "file " + path + "\n");
    }
    return d;
}

// Sources are detached first so the attach inside the timed block starts fresh and its mount is
// part of the wall time. Only the attached letter is scanned, and progress reports are ignored.
double inProcess(const std::string& image, std::size_t& rows, double& cpu) {
    platform::detachAll();
    std::vector<Row> found;
    const double cpuBefore = bench::cpuSeconds();
    const double wall = bench::seconds([&] {
        const auto attached = platform::attachSource(image);
        TStreamScanner scanner;
        scanner.ScanDrives = std::u16string(1, attached.letter);
        scanner.OnStreamFound = [&](const std::u16string& file, const TADSObject& s) {
            found.push_back({file, s.Name, s.Size});
        };
        scanner.OnProgress = [](const std::u16string&, std::uint8_t) {};
        scanner.Execute();
    });
    cpu = bench::cpuSeconds() - cpuBefore;
    rows = found.size();
    platform::detachAll();
    return wall;
}

// The child's stdout is read through a pipe and its JSON Lines are parsed into rows here. The CPU
// figure adds this process's parsing work to the child's own usage from wait4.
double childProcess(const std::string& image, std::size_t& rows, double& cpu) {
    std::vector<Row> found;
    const double cpuBefore = bench::cpuSeconds();
    struct rusage child {};
    const double wall = bench::seconds([&] {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            std::abort();
        }
        // Flushing stdio buffers before fork keeps buffered output from being written a second
        // time by the child.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        // In the child, the pipe's write end becomes stdout, both original descriptors are closed
        // and stderr goes to /dev/null. Status 127 is returned if execl fails.
        if (pid == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            std::freopen("/dev/null", "w", stderr);
            ::execl(TARNWICK_CLI, TARNWICK_CLI, "scan", "--json", image.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // pending holds bytes read but not yet parsed. Every complete line is parsed, start moves
        // past its newline, and the unfinished tail is kept for the next read.
        QByteArray pending;
        char buffer[1 << 16];
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            pending.append(buffer, n);
            qsizetype start = 0;
            for (qsizetype end = pending.indexOf('\n'); end >= 0;
                 end = pending.indexOf('\n', start)) {
                const QJsonObject o =
                    QJsonDocument::fromJson(pending.mid(start, end - start)).object();
                found.push_back({o.value(QLatin1String("file")).toString().toStdU16String(),
                                 o.value(QLatin1String("stream")).toString().toStdU16String(),
                                 o.value(QLatin1String("size")).toInteger()});
                start = end + 1;
            }
            pending.remove(0, start);
        }
        ::close(pipeFds[0]);
        // wait4 reaps the child and fills its rusage, which the CPU sum below needs. The exit
        // status is not examined.
        int status = 0;
        ::wait4(pid, &status, 0, &child);
    });
    // The child's user and system times are added to this process's CPU difference, with seconds
    // and microseconds summed separately.
    cpu = bench::cpuSeconds() - cpuBefore + double(child.ru_utime.tv_sec + child.ru_stime.tv_sec) +
          double(child.ru_utime.tv_usec + child.ru_stime.tv_usec) / 1e6;
    rows = found.size();
    return wall;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Without arguments, 100,000 files at both 1 and 100 percent are run. A second argument
    // replaces the two percentages with that single one.
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::vector<int> percents = {1, 100};
    if (argc > 2) {
        percents = {std::atoi(argv[2])};
    }
    for (const int percent : percents) {
        std::printf("volume of %d files, %d%% with a stream:\n", files, percent);
        // Flushed so the heading appears before the volume is generated.
        std::fflush(stdout);
        fixtures::TempVolume volume(volumeWithStreams(files, percent));
        const std::string image = volume.path().string();
        std::vector<double> wallIn, cpuIn, wallOut, cpuOut;
        std::size_t rowsIn = 0, rowsOut = 0;
        // Each round runs in-process then child, so drift on the machine affects both paths. The
        // row counts come from the last round.
        for (int round = 0; round < 3; ++round) {
            double cpu = 0;
            wallIn.push_back(inProcess(image, rowsIn, cpu));
            cpuIn.push_back(cpu);
            wallOut.push_back(childProcess(image, rowsOut, cpu));
            cpuOut.push_back(cpu);
        }
        std::printf("  in process:            %.3f s wall, %.3f s CPU, %zu rows\n",
                    bench::median(wallIn), bench::median(cpuIn), rowsIn);
        std::printf("  child, JSON Lines pipe: %.3f s wall, %.3f s CPU, %zu rows\n",
                    bench::median(wallOut), bench::median(cpuOut), rowsOut);
        // A ratio above 1 means the child path costs more than the in-process scan.
        std::printf("  ratio child / in process: %.2f wall, %.2f CPU\n",
                    bench::median(wallOut) / bench::median(wallIn),
                    bench::median(cpuOut) / bench::median(cpuIn));
    }
    return 0;
}
