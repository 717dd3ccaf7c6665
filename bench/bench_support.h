// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the benchmarks: generated volumes, wall-clock timing and
// the time and peak memory of child processes.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// A description of `files` empty files spread over nested folders (about 90
// per folder, three levels deep), one in a hundred carrying a named stream.
inline std::string generatedVolume(int files) {
    const int megabytes = std::max(64, files / 400 + 32);
    std::string d = "size " + std::to_string(megabytes) + "M\n";
    d.reserve(std::size_t(files) * 40);
    for (int i = 0; i < files; ++i) {
        const int folder = i / 90;
        const std::string path = "d" + std::to_string(folder / 100) + "/s" +
                                 std::to_string(folder / 10 % 10) + "/t" +
                                 std::to_string(folder % 10) + "/f" + std::to_string(i) + ".dat";
        if (i % 100 == 0) {
            d += "stream " + path + ":Zone.Identifier \"[ZoneTransfer]\\r\\nZoneId=3\\r\\n\"\n";
        } else {
            d += "file " + path + "\n";
        }
    }
    return d;
}

inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// User plus system CPU time of this process so far.
inline double cpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ChildRun {
    double seconds = 0;
    double cpuSeconds = 0; // user plus system
    long peakKiB = 0;
    int status = -1;
};

// Runs argv with stdout and stderr sent to /dev/null. A child's peak RSS as
// wait4 reports it starts at this process's own (Linux carries it across
// exec), so the peak is taken through GNU time where it is installed: its
// child starts afresh. Without it the figure is an upper bound.
inline ChildRun runChild(const std::vector<std::string>& command) {
    ChildRun run;
    std::fflush(nullptr);
    const bool gnuTime = ::access("/usr/bin/time", X_OK) == 0;
    char peakFile[] = "/tmp/bench-peak-XXXXXX";
    const int peakFd = gnuTime ? ::mkstemp(peakFile) : -1;
    std::vector<std::string> argv;
    if (peakFd >= 0) {
        ::close(peakFd);
        argv = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
    }
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        if (peakFd >= 0) {
            ::unlink(peakFile);
        }
        return run;
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (peakFd >= 0) {
        if (std::FILE* f = std::fopen(peakFile, "r")) {
            long kib = 0;
            if (std::fscanf(f, "%ld", &kib) == 1) {
                run.peakKiB = kib;
            }
            std::fclose(f);
        }
        ::unlink(peakFile);
    }
    return run;
}

} // namespace bench
