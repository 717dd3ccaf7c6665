// SPDX-License-Identifier: GPL-3.0-or-later
// A whole-volume scan next to `fls -r -p` and next to the floors under it, in
// one run on one image: reading the $MFT sequentially, a bare libntfs-3g walk
// (readdir plus one inode open per entry) and building the $MFT index alone.
// Usage: mft_bench [FILES | IMAGE]   (default: a generated volume of 100000 files)
//        mft_bench --large           the volume of 1000000 files that
//                                    large-volume.sh keeps in the cache

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bench_image.h"
#include "bench_support.h"
#include "ntfs/libntfs3g/cached_device.h"
#include "ntfs/libntfs3g/ntfs3g.h"
#include "ntfs/mft_index.h"
#include "ntfs_fixture.h"

using tarnwick::ntfs::MftIndex;

namespace {

// A plain read-only libntfs-3g mount. On failure it ends the whole process with status 1, so
// callers never handle a null volume.
ntfs_volume* mount(const std::string& image) {
    ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
    if (!vol) {
        std::fprintf(stderr, "%s: cannot be mounted\n", image.c_str());
        std::exit(1);
    }
    return vol;
}

// Mounted as the scan mounts it, through the caching device: the index
// build's parts then read for themselves.
ntfs_volume* mountAsScan(const std::string& image) {
    // The scan's own mount path, given an absolute image path. Like mount, it exits the process
    // rather than return null.
    ntfs_volume* vol =
        tarnwick::ntfs::mountReadOnlyCached(std::filesystem::absolute(image).string());
    if (!vol) {
        std::fprintf(stderr, "%s: cannot be mounted\n", image.c_str());
        std::exit(1);
    }
    return vol;
}

// Reads the $MFT attribute in 1 MiB chunks up to its initialized size and returns the bytes
// actually read. A read that returns zero or an error ends the loop early, so the total can come
// out short of initialized_size.
std::uint64_t readMft(const std::string& image) {
    ntfs_volume* vol = mount(image);
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (s64 pos = 0; pos < vol->mft_na->initialized_size;) {
        const s64 n = ntfs_attr_pread(vol->mft_na, pos, s64(buffer.size()), buffer.data());
        if (n <= 0) {
            break;
        }
        pos += n;
        total += std::uint64_t(n);
    }
    ntfs_umount(vol, FALSE);
    return total;
}

// Carries the output vector through the void* context that ntfs_readdir hands back to collect.
struct WalkContext {
    std::vector<MFT_REF>* children;
};

// Called by ntfs_readdir for each entry. It keeps a child only if its name is not of the DOS type
// alone, its position is 2 or more, and its record number is at least FILE_first_user. Returning 0
// lets the listing go on.
int collect(void* context, const ntfschar*, const int, const int nameType, const s64 pos,
            const MFT_REF mref, const unsigned) {
    if (nameType != FILE_NAME_DOS && pos >= 2 && MREF(mref) >= FILE_first_user) {
        static_cast<WalkContext*>(context)->children->push_back(mref);
    }
    return 0;
}

// Counts files and folders depth first below folder, not counting folder itself. The whole listing
// is gathered and the folder closed before any child is opened. A folder that cannot be opened
// counts as 0, and a child that cannot be opened is skipped uncounted.
long bareWalk(ntfs_volume* vol, u64 folder) {
    ntfs_inode* dir = ntfs_inode_open(vol, folder);
    if (!dir) {
        return 0;
    }
    std::vector<MFT_REF> children;
    WalkContext ctx{&children};
    s64 pos = 0;
    // The return value is not checked, so whatever entries were gathered before any failure are
    // still walked.
    ntfs_readdir(dir, &pos, &ctx, collect);
    ntfs_inode_close(dir);
    long count = 0;
    std::vector<u64> folders;
    // Each child is opened once, only to read the directory flag, and closed again before the
    // next. Subfolders are recursed into only after this loop, so no child inode is open during
    // recursion.
    for (const MFT_REF child : children) {
        ntfs_inode* ni = ntfs_inode_open(vol, MREF(child));
        if (!ni) {
            continue;
        }
        ++count;
        if (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) {
            folders.push_back(MREF(child));
        }
        ntfs_inode_close(ni);
    }
    for (const u64 sub : folders) {
        count += bareWalk(vol, sub);
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    // Silences libntfs-3g logging so its messages do not add to the timings or the output.
    ntfs_log_set_handler(ntfs_log_handler_null);
    // CPU seconds (user plus system) beside the wall time: on a shared
    // machine the wall time of a thread hand-off is mostly waiting for a core.
    const auto timed = [](std::vector<double>& wall, std::vector<double>& cpu, auto work) {
        // The CPU difference measures this process only. Work done by child processes is timed
        // through runChild instead.
        const double before = bench::cpuSeconds();
        wall.push_back(bench::seconds(work));
        cpu.push_back(bench::cpuSeconds() - before);
    };
    // `mft_bench --build-only IMAGE [PARTS]`: the index build alone, ten
    // times, for a profiler.
    if (argc > 2 && std::strcmp(argv[1], "--build-only") == 0) {
        // Defaults to 0 when no PARTS argument is given, and a non-numeric argument also gives 0.
        // The value goes to MftIndex::build unchanged.
        const unsigned parts = argc > 3 ? unsigned(std::atoi(argv[3])) : 0;
        std::vector<double> wall, cpu;
        for (int round = 0; round < 10; ++round) {
            timed(wall, cpu, [&] {
                // Each of the ten rounds includes its own mount and unmount in the timing.
                ntfs_volume* vol = mountAsScan(argv[2]);
                MftIndex::build(vol, parts);
                ntfs_umount(vol, FALSE);
            });
        }
        std::printf("index build: %.3f s wall, %.3f s CPU (medians of 10)\n", bench::median(wall),
                    bench::median(cpu));
        return 0;
    }
    const bench::BenchImage chosen = bench::chooseImage(argc, argv);
    const std::string& image = chosen.path;

    std::vector<double> scan, walkScan, fls, mftRead, bare, build, buildOne;
    std::vector<double> scanCpu, walkScanCpu, flsCpu, mftReadCpu, bareCpu, buildCpu, buildOneCpu;
    // The peaks are the maximum over all rounds. entries, indexBytes, indexFiles and mftBytes keep
    // the values of the last round.
    long peakKiB = 0, walkPeakKiB = 0, entries = 0;
    std::size_t indexBytes = 0, indexFiles = 0;
    std::uint64_t mftBytes = 0;
    // Three rounds on either volume (about 15 s a round on the large one):
    // this machine's speed drifts, and so does fls's.
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        ::setenv("TARNWICK_MFT_INDEX", "1", 1);
        // The index scan must succeed or the benchmark stops with status 1. The walking scan's
        // status is not checked.
        const auto a = bench::runChild({TARNWICK_CLI, "scan", image});
        if (a.status != 0) {
            std::printf("the scan failed (status %d)\n", a.status);
            return 1;
        }
        scan.push_back(a.seconds);
        scanCpu.push_back(a.cpuSeconds);
        peakKiB = std::max(peakKiB, a.peakKiB);
        ::setenv("TARNWICK_MFT_INDEX", "0", 1);
        // TARNWICK_MFT_INDEX is set just for the two scans and unset before fls runs, so fls never
        // inherits it.
        const auto b = bench::runChild({TARNWICK_CLI, "scan", image});
        ::unsetenv("TARNWICK_MFT_INDEX");
        walkScan.push_back(b.seconds);
        walkScanCpu.push_back(b.cpuSeconds);
        walkPeakKiB = std::max(walkPeakKiB, b.peakKiB);
        const auto c = bench::runChild({"fls", "-r", "-p", image});
        fls.push_back(c.seconds);
        flsCpu.push_back(c.cpuSeconds);
        timed(mftRead, mftReadCpu, [&] { mftBytes = readMft(image); });
        timed(bare, bareCpu, [&] {
            ntfs_volume* vol = mount(image);
            entries = bareWalk(vol, FILE_root);
            ntfs_umount(vol, FALSE);
        });
        timed(build, buildCpu, [&] {
            ntfs_volume* vol = mountAsScan(image);
            // This build uses the default thread count. buildOne below passes 1 for the
            // single-thread line.
            const auto index = MftIndex::build(vol);
            if (index) {
                indexBytes = index->memoryBytes();
                indexFiles = index->fileCount();
            }
            ntfs_umount(vol, FALSE);
        });
        timed(buildOne, buildOneCpu, [&] {
            ntfs_volume* vol = mountAsScan(image);
            MftIndex::build(vol, 1);
            ntfs_umount(vol, FALSE);
        });
    }
    // The fls medians are the denominators of every line. For example, a 0.5 s scan against a 2.0
    // s fls prints 0.25x.
    const double f = bench::median(fls), fc = bench::median(flsCpu);
    const auto line = [&](const char* what, const std::vector<double>& wall,
                          const std::vector<double>& cpu) {
        const double s = bench::median(wall), c = bench::median(cpu);
        std::printf("  %-46s %7.3f s %5.2fx fls | CPU %7.3f s %5.2fx fls\n", what, s, s / f, c,
                    c / fc);
    };
    std::printf("%ld files and folders, $MFT of %.0f MiB (medians of %d)\n", entries,
                double(mftBytes) / 1048576.0, rounds);
    line("fls -r -p", fls, flsCpu);
    line("tarnwick-cli scan (MFT index)", scan, scanCpu);
    line("tarnwick-cli scan (folder walk)", walkScan, walkScanCpu);
    line("floor: reading the $MFT sequentially", mftRead, mftReadCpu);
    line("floor: bare libntfs-3g walk", bare, bareCpu);
    line("building the MFT index alone (mount included)", build, buildCpu);
    line("  the same on one thread", buildOne, buildOneCpu);
    // Ratios of the scan's medians to those of the bare $MFT read and of the index build show how
    // much the scan adds above each floor.
    std::printf("  scan over the $MFT read: %.1fx wall, %.1fx CPU; over the index build: %.1fx "
                "wall, %.1fx CPU\n",
                bench::median(scan) / bench::median(mftRead),
                bench::median(scanCpu) / bench::median(mftReadCpu),
                bench::median(scan) / bench::median(build),
                bench::median(scanCpu) / bench::median(buildCpu));
    std::printf("  peak RSS of the scan: %ld KiB with the index, %ld KiB walking\n", peakKiB,
                walkPeakKiB);
    // The per-name figure is 0 when no index was built. For example, 15,000,000 bytes for 100,000
    // names prints 150.
    std::printf("  index: %zu bytes for %zu names, %.0f bytes per name (target at most 150)\n",
                indexBytes, indexFiles, indexFiles ? double(indexBytes) / double(indexFiles) : 0.0);
    std::printf("  targets: scan at most 0.20x fls at 100,000 files, 0.15x at 1,000,000\n");
    return 0;
}
