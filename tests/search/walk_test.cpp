// SPDX-License-Identifier: GPL-3.0-or-later
// The walk over a scripted tree: event order and arguments, the file tests
// as the walk applies them, cancel, exclusions, progress and SizeOnDisk.

#include <gtest/gtest.h>

#include "search_test_support.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::testing {
namespace {

using Lines = std::vector<std::string>;
using platform::attr::Directory;

// One finder per test, so a loop over cases reuses its settings and any search folders left by
// earlier iterations.
class Walk : public FinderTest {
protected:
    TFindFile finder;
};

TEST_F(Walk, EventOrderArgumentsAndProgress) {
    tree.file(u"C:\\a\\x.txt");
    tree.file(u"C:\\f1.txt");
    tree.folder(u"C:\\b");
    tree.file(u"C:\\c\\y.txt");
    tree.file(u"C:\\c\\d\\z.txt");
    Recorder rec(finder);
    finder.SearchFolders().push_back(u"C:");
    finder.Execute();
    // ProgressMax is 3 here, the subfolders a, b and c of C:\; d, below c, is not counted and its
    // file follows a chdir to C:\c\.
    EXPECT_EQ(rec.log, (Lines{"before", "new C:", "chdir C:\\", "add C:\\f1.txt", "chdir C:\\",
                              "chdir C:\\", "progress 0/3", "progress 0/3", "add C:\\a\\x.txt",
                              "progress 1/3", "progress 2/3", "add C:\\c\\y.txt", "chdir C:\\c\\",
                              "add C:\\c\\d\\z.txt", "end", "after"}));
    EXPECT_FALSE(rec.wrongThread);
    EXPECT_FALSE(finder.Aborted());
    EXPECT_FALSE(finder.Busy());
}

// Each entry is still announced with a new line but adds nothing: no entries, a missing folder, an
// empty string, a bare mask and a path to a file.
TEST_F(Walk, EntriesThatWalkNothing) {
    tree.file(u"C:\\a\\x.txt");
    const struct {
        std::vector<platform::Path> folders;
        Lines log;
    } cases[] = {
        {{}, {"before", "end", "after"}},
        {{u"C:\\missing"}, {"before", "new C:\\missing", "end", "after"}},
        {{u""}, {"before", "new ", "end", "after"}},
        {{u"*.*"}, {"before", "new *.*", "end", "after"}},
        {{u"C:\\a\\x.txt"}, {"before", "new C:\\a\\x.txt", "end", "after"}},
    };
    for (const auto& c : cases) {
        // The fresh Recorder's handlers replace the previous case's, so each log holds only its
        // own run.
        Recorder rec(finder);
        finder.SetSearchFolders(&c.folders);
        finder.Execute();
        EXPECT_EQ(rec.log, c.log);
    }
}

// The entry ending in \*.* adds x.txt despite the *.doc mask, yet hidden.txt stays out because the
// attribute test still applies; the plain entry adds only y.doc, so y.doc appears twice.
TEST_F(Walk, AllFilesSuffixSkipsOnlyTheNameTest) {
    tree.file(u"C:\\a\\x.txt");
    tree.file(u"C:\\a\\y.doc");
    tree.file(u"C:\\a\\hidden.txt", "", platform::attr::Hidden);
    finder.SetFileMask(u"*.doc");
    // 511 with the Hidden bit cleared, so only hidden files fail the attribute test.
    finder.SetAttributes(511 & ~platform::attr::Hidden);
    Recorder rec(finder);
    finder.SearchFolders() = {u"C:\\a\\*.*", u"C:\\a"};
    finder.Execute();
    EXPECT_EQ(rec.only("new"), (Lines{"C:\\a\\*.*", "C:\\a"}));
    EXPECT_EQ(rec.only("add"), (Lines{"C:\\a\\x.txt", "C:\\a\\y.doc", "C:\\a\\y.doc"}));
}

// With recursion on, sub is entered but the reparse-point junction is not, so target.txt never
// appears and chdir is only reported for C:\.
TEST_F(Walk, NoRecursionAndLinkedFoldersAreNeitherEnteredNorAnnounced) {
    tree.file(u"C:\\top.txt");
    tree.file(u"C:\\sub\\inner.txt");
    tree.folder(u"C:\\junction", platform::attr::ReparsePoint);
    tree.file(u"C:\\junction\\target.txt");

    Recorder rec(finder);
    finder.SearchFolders() = {u"C:\\"};
    finder.Execute();
    EXPECT_EQ(rec.only("add"), (Lines{"C:\\top.txt", "C:\\sub\\inner.txt"}));
    EXPECT_EQ(rec.only("chdir"), (Lines{"C:\\"}));

    finder.RecurseDirs = false;
    // The flat run lists the junction itself as an added entry, and progress stays 0/0 because no
    // subfolder is walked.
    finder.ReportLinkFolders = true; // handed over as an entry, still not entered
    Recorder flat(finder);
    finder.Execute();
    EXPECT_EQ(flat.only("add"), (Lines{"C:\\top.txt", "C:\\junction"}));
    EXPECT_EQ(flat.only("chdir"), Lines{});
    EXPECT_EQ(flat.only("progress"), (Lines{"0/0"}));
}

// Exclusions match case-insensitively: "sKiP" hides the file C:\skip, the folder C:\Skip and
// C:\a\b\SKIP, and "c:\a\b" hides deep.txt while C:\a is still walked.
TEST_F(Walk, ExclusionsHideNamesAndFolders) {
    tree.file(u"C:\\skip", std::string(10, 'x'));
    tree.file(u"C:\\Skip\\inner.txt");
    // One byte rounds up to a whole 4096-byte cluster, the entire expected SizeOnDisk.
    tree.file(u"C:\\keep.txt", "x");
    tree.file(u"C:\\a\\b\\deep.txt");
    tree.file(u"C:\\a\\other.txt");
    tree.file(u"C:\\a\\b\\SKIP", "y");
    finder.ExcludedNames.Add(u"sKiP");
    finder.ExcludedFolders.Add(u"c:\\a\\b");
    Recorder rec(finder);
    finder.SearchFolders() = {u"C:"};
    finder.Execute();
    EXPECT_EQ(rec.only("add"), (Lines{"C:\\keep.txt", "C:\\a\\other.txt"}));
    EXPECT_EQ(finder.SizeOnDisk, 4096); // keep.txt alone: hidden names add nothing
}

// Each file entry adds its size rounded up to 4096: 1 gives 4096, 4096 stays 4096, 4097 gives
// 8192, 0 adds nothing, fails.doc adds 4096 and huge.bin, with high half 1, adds exactly
// 4294967296.
TEST_F(Walk, SizeOnDiskCountsWholeClustersOfEveryFileEntry) {
    tree.file(u"C:\\one.txt", std::string(1, 'x'));
    tree.file(u"C:\\full.txt", std::string(4096, 'x'));
    tree.file(u"C:\\over.txt", std::string(4097, 'x'));
    tree.file(u"C:\\empty.txt");
    tree.file(u"C:\\fails.doc", std::string(1, 'x'));  // fails the mask, still counted
    tree.file(u"C:\\huge.bin").data.nFileSizeHigh = 1; // 4 GiB
    finder.SetFileMask(u"*.txt");
    finder.SearchFolders() = {u"C:"};
    finder.Execute();
    EXPECT_EQ(finder.SizeOnDisk, 4096 + 4096 + 8192 + 0 + 4096 + 4294967296.0L);

    // The second run's total of 0 also shows SizeOnDisk starts again from zero each run instead of
    // adding to the first run's total.
    tree.clusterSize = 0; // the cluster size query fails: nothing is added
    finder.Execute();
    EXPECT_EQ(finder.SizeOnDisk, 0);
}

TEST_F(Walk, CancelInChDirSkipsTheRestOfThatFolder) {
    tree.file(u"C:\\p\\a\\in-a.txt");
    tree.file(u"C:\\p\\f.txt");
    tree.folder(u"C:\\p\\b");
    tree.file(u"C:\\q\\g.txt");
    Recorder rec(finder);
    rec.onChDir = [](const platform::Path& name, bool& cancel) { cancel = name == u"C:\\p\\"; };
    finder.SearchFolders() = {u"C:"};
    finder.Execute();
    EXPECT_EQ(rec.log, (Lines{"before", "new C:", "chdir C:\\", "chdir C:\\", "progress 0/2",
                              "progress 0/2", "chdir C:\\p\\", "progress 1/2",
                              // OnChDir's answer is still in Cancel: see the next test
                              "add C:\\q\\g.txt cancel", "end", "after"}));
}

// Cancel on a.txt ends the entry C:\one, so b.txt and sub\c.txt never appear. C:\two's first file
// then arrives with cancel still set, which ends that entry too, so e.txt is missing. Cancel never
// sets Aborted.
TEST_F(Walk, CancelInAddFileEndsTheEntryAndStaysSetForTheNextFile) {
    tree.file(u"C:\\one\\a.txt");
    tree.file(u"C:\\one\\b.txt");
    tree.file(u"C:\\one\\sub\\c.txt");
    tree.file(u"C:\\two\\d.txt");
    tree.file(u"C:\\two\\e.txt");
    Recorder rec(finder);
    rec.onAdd = [](const platform::Path& file, bool& cancel) {
        if (file == u"C:\\one\\a.txt") {
            cancel = true;
        }
    };
    finder.SearchFolders() = {u"C:\\one", u"C:\\two"};
    finder.Execute();
    EXPECT_EQ(rec.only("add"), (Lines{"C:\\one\\a.txt", "C:\\two\\d.txt cancel"}));
    EXPECT_FALSE(finder.Aborted());
}

// Files are handed to the GUI thread in groups; handlers must not notice.
TEST_F(Walk, GroupedHandOffKeepsTotalsAndCancelExact) {
    // 600 one-byte files, each worth one 4096-byte cluster.
    for (int i = 0; i < 600; ++i) {
        tree.file(u"C:\\big\\f" + platform::fromUtf8(std::to_string(1000 + i)) + u".txt", "x");
    }
    std::vector<long double> seen;
    int calls = 0;
    finder.OnAddFile = [&](const platform::Path&, const platform::FindData&, bool& cancel) {
        seen.push_back(finder.SizeOnDisk);
        // Cancel is raised on exactly the 300th call, in the middle of the listing.
        cancel = ++calls == 300;
    };
    finder.SearchFolders() = {u"C:\\big"};
    finder.Execute();
    ASSERT_EQ(calls, 300);
    for (int i = 0; i < calls; ++i) {
        // Each call sees one more cluster than the one before, e.g. call 0 sees 4096 and call 299
        // sees 1228800, so grouping does not run the total ahead of the handler.
        EXPECT_EQ(seen[std::size_t(i)], 4096.0L * (i + 1)) << i;
    }
    EXPECT_EQ(finder.SizeOnDisk, 4096.0L * 300) << "files after the cancel count as never listed";
}

// An exception from OnAddFile sets Aborted and ends the run: C:\two is never announced, b.txt is
// never added and nothing is shown, yet end and after still run.
TEST_F(Walk, HandlerExceptionEndsTheRunSilently) {
    tree.file(u"C:\\one\\a.txt");
    tree.file(u"C:\\one\\b.txt");
    tree.file(u"C:\\two\\c.txt");
    Recorder rec(finder);
    rec.onAdd = [](const platform::Path&, bool&) { throw std::runtime_error("handler failed"); };
    finder.SearchFolders() = {u"C:\\one", u"C:\\two"};
    finder.Execute();
    EXPECT_TRUE(finder.Aborted());
    EXPECT_EQ(rec.log, (Lines{"before", "new C:\\one", "add C:\\one\\a.txt", "end", "after"}));
    EXPECT_EQ(exceptionsShown, 0);
    EXPECT_TRUE(messages.empty());
}

// No search folders are set, so only the end-of-thread handler runs. An ordinary exception reaches
// the exception display once and SilentAbort does not. Neither sets Aborted, and AfterExecute
// still runs.
TEST_F(Walk, ExceptionEscapingTheBodyIsShownUnlessSilent) {
    const struct {
        std::function<void()> raise;
        int shown;
    } cases[] = {
        {[] { throw std::runtime_error("end of thread failed"); }, 1},
        {[] { throw SilentAbort(); }, 0},
    };
    for (const auto& c : cases) {
        exceptionsShown = 0;
        bool after = false;
        finder.OnExecuteInEndOfThread = [&](QObject*) { c.raise(); };
        finder.AfterExecute = [&](QObject*) { after = true; };
        finder.Execute();
        EXPECT_EQ(exceptionsShown, c.shown);
        EXPECT_TRUE(after);
        EXPECT_FALSE(finder.Aborted());
    }
}

TEST_F(Walk, EnterFolderAnnouncesEveryFolderOnce) {
    tree.file(u"C:\\a\\x.txt");
    tree.folder(u"C:\\b");
    tree.file(u"C:\\c\\y.txt");
    tree.file(u"C:\\c\\d\\z.txt");
    tree.file(u"C:\\e\\w.txt");
    Recorder rec(finder, true);
    // Clearing the chdir and progress handlers leaves only before, new, enter, add, end and after
    // lines in the log.
    finder.OnChDir = nullptr;
    finder.OnProgress = nullptr;
    rec.onEnter = [](const platform::Path& name, bool& cancel) { cancel = name == u"C:\\c\\"; };
    finder.SearchFolders() = {u"C:"};
    finder.Execute();
    EXPECT_EQ(rec.log, (Lines{"before", "new C:", "enter C:\\", "enter C:\\a\\", "add C:\\a\\x.txt",
                              "enter C:\\b\\", "enter C:\\c\\", "enter C:\\e\\", "add C:\\e\\w.txt",
                              "end", "after"}));
}

// Execute leaves the list in place, so after the second push C: is listed twice and x.txt is added
// once per entry.
TEST_F(Walk, SearchFoldersAccumulateAcrossRuns) {
    tree.file(u"C:\\x.txt");
    Recorder rec(finder);
    finder.SearchFolders().push_back(u"C:");
    finder.Execute();
    EXPECT_EQ(rec.only("add").size(), 1u);
    rec.log.clear();
    finder.SearchFolders().push_back(u"C:");
    finder.Execute();
    EXPECT_EQ(rec.only("add").size(), 2u);
}

// One run per configuration over a folder whose files each pass or fail.
TEST_F(Walk, FileTestsAsTheWalkAppliesThem) {
    using Shape = std::function<void(FakeTree::Node&)>;
    // size splits a 64-bit size over the two DWORD halves: 1 << 32 gives low 0 and high 1.
    const auto size = [](std::uint64_t n) {
        return Shape([n](FakeTree::Node& f) {
            f.data.nFileSizeLow = platform::DWORD(n);
            f.data.nFileSizeHigh = platform::DWORD(n >> 32);
        });
    };
    const auto attrs = [](platform::DWORD a) {
        return Shape([a](FakeTree::Node& f) { f.data.dwFileAttributes = a; });
    };
    const auto created = [](platform::FileTime t) {
        return Shape([t](FakeTree::Node& f) { f.data.ftCreationTime = t; });
    };
    const auto accessed = [](platform::FileTime t) {
        return Shape([t](FakeTree::Node& f) { f.data.ftLastAccessTime = t; });
    };
    const auto written = [](platform::FileTime t) {
        return Shape([t](FakeTree::Node& f) { f.data.ftLastWriteTime = t; });
    };
    // content sets only the low half of the size, which holds for every text used here, the
    // largest being just over 4 MiB.
    const auto content = [](std::string text) {
        return Shape([text](FakeTree::Node& f) {
            f.content = text;
            f.data.nFileSizeLow = platform::DWORD(text.size());
        });
    };
    const Shape plain = [](FakeTree::Node&) {};
    const Shape locked = [](FakeTree::Node& f) { f.locked = true; };
    // a runs before b, so where both set a field, b's value wins.
    const auto both = [](Shape a, Shape b) {
        return Shape([a, b](FakeTree::Node& f) {
            a(f);
            b(f);
        });
    };
    // "abc" across the 4 MiB reading window.
    std::string straddling(std::size_t(4) << 20, 'x');
    // 4194304 'x' bytes with the last replaced by "ab" puts 'a' at index 4194303, the last byte of
    // the first 4 MiB, and 'b' at 4194304; "cxx" then follows, so a match must span the window
    // boundary.
    straddling.replace(straddling.size() - 1, 1, "ab");
    straddling += "cxx";

    struct File {
        const char16_t* name;
        Shape shape;
        bool passes;
    };
    // The expected list keeps the order the files are created in, so each run also requires the
    // walk to report them in that order.
    const struct {
        const char* title;
        std::function<void(TFindFile&)> configure;
        std::vector<File> files;
    } runs[] = {
        {"defaults",
         [](TFindFile&) {},
         {{u"plain.txt", plain, true},
          {u"readme", plain, true},
          {u"empty.txt", size(0), true},
          {u"accessed-1979.txt", accessed(localTime(1979, 12, 31, 12)), false},
          {u"created-2099-noon.txt", created(localTime(2099, 12, 31, 12)), false},
          {u"created-2099-midnight.txt", created(localTime(2099, 12, 31)), true},
          {u"written-1980.txt", written(localTime(1980, 1, 1)), true},
          {u"written-1975.txt", written(utcYear(1975)), false},
          {u"max-size.bin", size(2147483647), true},
          {u"two-gib.bin", size(2147483648), false},
          {u"hidden-system.txt", attrs(platform::attr::Hidden | platform::attr::System), true}}},
        {"attributes 509",
         [](TFindFile& f) { f.SetAttributes(509); },
         {{u"hidden.txt", attrs(platform::attr::Hidden), false},
          {u"archive.txt", attrs(platform::attr::Archive), true},
          {u"compressed.txt", attrs(platform::attr::Compressed | platform::attr::Archive), true},
          {u"readonly.txt", attrs(platform::attr::ReadOnly), true}}},
        {"zero length shortcut",
         [](TFindFile& f) {
             // The zero-length switch admits the empty file in spite of the *.doc mask and its
             // 1970 write time. four-gib has a low half of 0 but is not empty, so it must pass the
             // mask and fails.
             f.IncludeZeroLengthFiles = true;
             f.SetFileMask(u"*.doc");
         },
         {{u"empty", both(size(0), written(utcYear(1970))), true},
          {u"four-gib", size(std::uint64_t(1) << 32), false}, // not empty: low half 0
          {u"x.doc", content("data"), true},
          {u"x.txt", content("data"), false}}},
        {"content",
         [](TFindFile& f) { f.SetFindString(u"abc"); },
         {{u"hit.txt", content("xxABCxx"), true},
          {u"miss.txt", content("xxabxcx"), false},
          {u"locked.txt", both(content("abc"), locked), false},
          {u"empty.txt", plain, false},
          {u"straddling.bin", content(straddling), true}}},
        {"size window, reversed",
         [](TFindFile& f) {
             // The reversed limits act as 5 to 10 inclusive: 4 and 11 fail, 5 and 10 pass.
             f.MinSize = 10;
             f.MaxSize = 5;
         },
         {{u"4", size(4), false},
          {u"5", size(5), true},
          {u"10", size(10), true},
          {u"11", size(11), false}}},
        {"creation window, reversed",
         [](TFindFile& f) {
             // The window acts as 2011-01-01 to 2011-05-10, so March passes and both June and the
             // last day of 2010 fail.
             f.SetCreatedFrom(dateValue(2011, 5, 10));
             f.SetCreatedTo(dateValue(2011, 1, 1));
         },
         {{u"march.txt", created(localTime(2011, 3, 1)), true},
          {u"june.txt", created(localTime(2011, 6, 1)), false},
          {u"december.txt", created(localTime(2010, 12, 31)), false}}},
        {"mask *.*",
         [](TFindFile& f) { f.SetFileMask(u"*.*"); },
         {{u"readme", plain, false}, {u"README.TXT", plain, true}, {u"a.b.c", plain, true}}},
        {"everything admitted",
         [](TFindFile& f) {
             // AdmitAllFiles is called last and overrides the mask, the attribute value, MaxSize
             // and the find string, so every file below passes.
             f.SetFileMask(u"*.*");
             f.SetAttributes(1);
             f.MaxSize = 3;
             f.SetFindString(u"abc");
             f.AdmitAllFiles();
         },
         {{u"readme", plain, true},
          {u"accessed-1601", accessed(platform::FileTime{0, 0}), true},
          {u"written-2150", written(utcYear(2150)), true},
          {u"five-gib", size(std::uint64_t(5) << 30), true},
          {u"hidden", attrs(platform::attr::Hidden | platform::attr::Compressed), true},
          {u"empty", size(0), true}}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.title);
        // Each run walks its own tree, installed for that loop iteration, and a new finder is
        // built for it below.
        FakeTree files;
        platform::ScopedPlatform useFiles(files);
        Lines expected;
        for (const File& file : run.files) {
            file.shape(files.file(u"C:\\d\\" + std::u16string(file.name)));
            if (file.passes) {
                expected.push_back(platform::toUtf8(file.name));
            }
        }
        TFindFile f;
        run.configure(f);
        Lines added;
        f.OnAddFile = [&](const platform::Path&, const platform::FindData& d, bool&) {
            added.push_back(platform::toUtf8(d.fileName()));
        };
        f.SearchFolders() = {u"C:\\d"};
        f.Execute();
        EXPECT_EQ(added, expected);
    }
}

// The swap of reversed limits is written back to the finder's properties and remains after the
// run, which has no search folders.
TEST_F(Walk, ReversedRangesStaySwappedAfterTheRun) {
    finder.MinSize = 10;
    finder.MaxSize = 5;
    finder.SetModifiedFrom(dateValue(2011, 5, 10));
    finder.SetModifiedTo(dateValue(2011, 1, 1));
    finder.Execute();
    EXPECT_EQ(finder.MinSize, 5);
    EXPECT_EQ(finder.MaxSize, 10);
    EXPECT_EQ(finder.ModifiedFrom(), dateValue(2011, 1, 1));
    EXPECT_EQ(finder.ModifiedTo(), dateValue(2011, 5, 10));
}

TEST_F(Walk, ScanFileFiresForCandidatesAndItsCancelEndsTheEntry) {
    tree.file(u"C:\\d\\a.txt", "abc");
    tree.file(u"C:\\d\\b.doc", "abc");
    tree.file(u"C:\\d\\c.txt", "zzz");
    tree.file(u"C:\\e\\d.txt", "abc");
    finder.SetFileMask(u"*.txt");
    finder.SetFindString(u"abc");
    Recorder rec(finder);
    finder.OnScanFile = [&](const platform::Path& name, bool& cancel) {
        rec.log.push_back("scan " + platform::toUtf8(name));
        cancel = name == u"C:\\d\\a.txt";
    };
    finder.OnAddFile = nullptr; // the content test still runs for OnScanFile
    finder.SearchFolders() = {u"C:\\d", u"C:\\e"};
    finder.Execute();
    EXPECT_EQ(rec.only("scan"), (Lines{"C:\\d\\a.txt", "C:\\e\\d.txt"}));
}

TEST_F(Walk, NetworkEntriesGoThroughAFreeDriveLetter) {
    tree.file(u"C:\\local.txt");
    tree.file(u"Z:\\remote.txt");
    tree.driveMask = 1u << 2; // only C: is in use

    tree.connectResult = 0;
    // A nonzero cancel result makes the disconnect report a message, but the run still completes.
    tree.cancelResult = 1222;
    Recorder ok(finder);
    finder.SearchFolders() = {u"\\\\server\\share\\*.*"};
    finder.Execute();
    EXPECT_EQ(tree.networkLog,
              (Lines{"connect Z: \\\\server\\share flags=8", "cancel Z: flags=1 force=1"}));
    EXPECT_EQ(ok.only("new"), (Lines{"\\\\server\\share\\*.*"}));
    EXPECT_EQ(ok.only("add"), (Lines{"Z:\\remote.txt"}));
    EXPECT_EQ(messages,
              (Lines{"Error while disconnecting | An error occured while disconnecting:\r\n"
                     "system text 1222"}));

    // A failed connection walks nothing and leaves the letter alone.
    tree.networkLog.clear();
    messages.clear();
    // A nonzero connect result walks nothing for that entry and makes no cancel call; the run goes
    // on with C:.
    tree.connectResult = 67;
    Recorder failed(finder);
    finder.SearchFolders() = {u"\\\\server\\gone", u"C:"};
    finder.Execute();
    EXPECT_EQ(tree.networkLog, (Lines{"connect Z: \\\\server\\gone flags=8"}));
    EXPECT_EQ(messages, (Lines{"Error while connecting! | An error occured while connecting:\r\n"
                               "system text 67"}));
    EXPECT_EQ(failed.only("new"), (Lines{"\\\\server\\gone", "C:"}));
    EXPECT_EQ(failed.only("add"), (Lines{"C:\\local.txt"}));
}

// A: is not returned even when free, and when every letter from B to Z is taken the answer is
// still Z:, as the second case shows.
TEST(FreeDriveLetter, HighestFreeLetterBelowZ) {
    const auto bit = [](char c) { return platform::DWORD(1) << (c - 'A'); };
    const struct {
        platform::DWORD mask;
        const char16_t* letter;
    } cases[] = {
        {bit('A') | bit('C') | bit('D') | bit('Z'), u"Y:"},
        {0x03FFFFFE, u"Z:"}, // B..Z in use
        {0x03FFFFFF & ~bit('B'), u"B:"},
        {0, u"Z:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TSearchThread::FindFreeDriveLetter(c.mask), c.letter) << c.mask;
    }
}

} // namespace
} // namespace tarnwick::testing
