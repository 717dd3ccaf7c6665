// SPDX-License-Identifier: GPL-3.0-or-later
// What handing each file to the GUI thread costs the finder: walks a
// generated tree of 100,000 files (100 folders of 1,000) with no event
// assigned, then with OnAddFile assigned (one synchronised call per file),
// and prints both times and the cost per file. With an NTFS image or device
// as argument it walks that volume (attached as C:) the same two ways.
//
//   finder_handoff_bench [image]

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/search/find_file.h"

namespace {

using namespace tarnwick;
using platform::DWORD;
using platform::FindData;
using platform::Path;

// Folders and FilesPerFolder fix the listing sizes that next() returns: 100 entries at the root
// and 1,002 in each folder (the 1,000 files plus . and ..), so a full walk of the tree meets
// 100,000 files.
constexpr int Folders = 100;
constexpr int FilesPerFolder = 1000;

// Listings made up on the fly: C:\ holds d0..d99, each holds f0.txt..f999.txt.
class GeneratedTree : public platform::Platform {
public:
    platform::Handle createFile(const Path&, DWORD, DWORD, DWORD) override { return nullptr; }
    bool closeHandle(platform::Handle) override { return false; }
    bool backupRead(platform::Handle, std::uint8_t*, DWORD, DWORD&, bool, bool,
                    platform::BackupContext&) override {
        return false;
    }
    bool backupSeek(platform::Handle, DWORD, DWORD, DWORD&, DWORD&,
                    platform::BackupContext&) override {
        return false;
    }
    bool readFile(platform::Handle, void*, DWORD, DWORD&) override { return false; }
    bool deleteFile(const Path&) override { return false; }
    // Only the exact pattern C:\*.* lists the root. Any other pattern lists a folder, whatever its
    // path, so every dN yields the same 1,000 files. The Listing is allocated here and its pointer
    // is handed out as the find handle, which findClose deletes. If the first next() finds
    // nothing, it is freed at once and null is returned.
    platform::FindHandle findFirstFile(const Path& pattern, FindData& data) override {
        auto* l = new Listing{pattern == u"C:\\*.*", 0};
        if (!next(l, data)) {
            delete l;
            return nullptr;
        }
        return reinterpret_cast<platform::FindHandle>(l);
    }
    bool findNextFile(platform::FindHandle h, FindData& data) override {
        return next(reinterpret_cast<Listing*>(h), data);
    }
    bool findClose(platform::FindHandle h) override {
        delete reinterpret_cast<Listing*>(h);
        return true;
    }
    bool directoryExists(const Path& path) override { return path == u"C:\\"; }
    bool getVolumeInformation(const Path&, platform::VolumeInformation&) override { return false; }
    DWORD getLogicalDriveStrings(DWORD, char16_t*) override { return 0; }
    platform::DriveType getDriveType(const Path&) override { return platform::DriveType::Fixed; }
    bool getDiskFreeSpace(const Path&, DWORD& spc, DWORD& bps, DWORD& f, DWORD& t) override {
        spc = 8;
        bps = 512;
        f = t = 1;
        return true;
    }
    DWORD getLogicalDrives() override { return 4; }
    Path getWindowsDirectory() override { return {}; }
    DWORD addNetworkConnection(const Path&, const Path&, DWORD) override { return 50; }
    DWORD cancelNetworkConnection(const Path&, DWORD, bool) override { return 50; }
    DWORD lastError() override { return 0; }
    void setLastError(DWORD) override {}
    std::u16string systemErrorMessage(DWORD) override { return {}; }

private:
    struct Listing {
        bool root;
        int index;
    };
    // Returns false once index reaches count, which ends the listing; otherwise it fills d and
    // advances. In a folder, indexes 0 and 1 give . and .., and index i from 2 gives f(i-2).txt,
    // so index 1001 is f999.txt.
    static bool next(Listing* l, FindData& d) {
        const int count = l->root ? Folders : FilesPerFolder + 2;
        if (l->index == count) {
            return false;
        }
        const int i = l->index++;
        // Cleared first so that a folder entry carries no size or attributes left over from the
        // file entry before it.
        d = FindData{};
        d.ftCreationTime = d.ftLastAccessTime = d.ftLastWriteTime =
            platform::FileTime::fromValue(129526128000000000ull); // 2011
        if (l->root) {
            d.dwFileAttributes = platform::attr::Directory;
            d.setFileName(u"d" +
                          std::u16string(std::to_string(i).begin(), std::to_string(i).end()));
        } else if (i < 2) {
            d.dwFileAttributes = platform::attr::Directory;
            d.setFileName(i == 0 ? u"." : u"..");
        } else {
            const std::string n = "f" + std::to_string(i - 2) + ".txt";
            d.dwFileAttributes = platform::attr::Archive;
            d.nFileSizeLow = 100;
            d.setFileName(std::u16string(n.begin(), n.end()));
        }
        return true;
    }
};

struct Run {
    double seconds;
    long files;
};

// With handOff, OnAddFile counts each file. Without it, no per-file event is set and the
// end-of-thread event only sets entries to -1, so a bare walk reports -1 or 0, never a file count.
Run walk(bool handOff) {
    TFindFile finder;
    finder.SetFileMask(u"*.*");
    long files = 0;
    long entries = 0;
    if (handOff) {
        finder.OnAddFile = [&](const Path&, const FindData&, bool&) { ++files; };
    } else {
        // Counted in the worker, so nothing crosses threads per file.
        finder.OnExecuteInEndOfThread = [&](QObject*) { entries = -1; };
    }
    finder.SearchFolders() = {u"C:"};
    const auto start = std::chrono::steady_clock::now();
    finder.Execute();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {took.count(), handOff ? files : entries};
}

// The first bare walk only warms caches and is discarded. The hand-off cost is the difference of
// the two timed walks divided by the files counted: for example, 1.5 s against 1.0 s over 100,000
// files gives 5 us per file.
void report(const char* what) {
    walk(false); // warm caches
    const Run bare = walk(false);
    const Run synced = walk(true);
    std::printf("%s\n", what);
    std::printf("  walk without events      %8.3f s\n", bare.seconds);
    std::printf("  walk with OnAddFile      %8.3f s  (%ld files)\n", synced.seconds, synced.files);
    // Skips the per-file figure when no file was handed off, which avoids dividing by zero.
    if (synced.files > 0) {
        std::printf("  hand-off per file        %8.2f us\n",
                    (synced.seconds - bare.seconds) / double(synced.files) * 1e6);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // With an argument, that image or device is attached and walked through the real platform. The
    // generated tree is used only when no argument is given.
    if (argc > 1) {
        const auto attached = platform::attachSource(argv[1]);
        if (!attached.ok) {
            std::fprintf(stderr, "%s\n", attached.error.c_str());
            return 1;
        }
        report(argv[1]);
        platform::detachAll();
        return 0;
    }
    GeneratedTree tree;
    // tree is declared before use, so it outlives the ScopedPlatform that installs it for the rest
    // of main.
    platform::ScopedPlatform use(tree);
    report("generated tree, 100 folders of 1,000 files");
    return 0;
}
