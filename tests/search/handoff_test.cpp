// SPDX-License-Identifier: GPL-3.0-or-later
// Batches of files are handled in the finder's thread while the worker lists
// on: what the worker did meanwhile must never show. Handlers here wait until
// the worker has reached a later folder before they end the walk.

#include <QThread>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

#include "attached_volume.h"
#include "search_test_support.h"

namespace tarnwick::testing {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

class Handoff : public FinderTest {
protected:
    void files(const std::u16string& folder, char prefix, int count) {
        for (int i = 0; i < count; ++i) {
            tree.file(folder + char16_t(prefix) + platform::fromUtf8(std::to_string(i)), "x");
        }
    }

    // Whether the walk lists `pattern` within a few seconds; from a handler.
    bool waitForListing(const platform::Path& pattern) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            if (listed(pattern)) {
                return true;
            }
            QThread::usleep(200);
        }
        return false;
    }

    bool listed(const platform::Path& pattern) {
        std::lock_guard lock(listedMutex);
        return std::find(listings.begin(), listings.end(), pattern) != listings.end();
    }

    void recordListings() {
        tree.onList = [this](const platform::Path& pattern) {
            std::lock_guard lock(listedMutex);
            listings.push_back(pattern);
            if (pattern == failingListing) {
                throw std::runtime_error("listing failed");
            }
        };
    }

    std::mutex listedMutex;
    std::vector<platform::Path> listings;
    platform::Path failingListing;
};

// a's files go over in one batch at the end of a; while it is handled the
// worker walks on into b (300 files: a batch of its own is queued) and c.
TEST_F(Handoff, AWalkEndedInABatchEndsWhereTheBatchWasHandedOver) {
    files(u"C:\\t\\m\\a\\", 'f', 10);
    files(u"C:\\t\\m\\b\\", 'g', 300);
    files(u"C:\\t\\m\\c\\", 'h', 1);
    recordListings();
    const auto cancelIt = [](TFindFile&, bool& cancel) { cancel = true; };
    const struct {
        const char* title;
        std::function<void(TFindFile&, bool&)> act;
        bool aborted;
        bool listingFails; // b's listing throws, after the batch was handed over
    } cases[] = {
        {"cancel", cancelIt, false, false},
        {"cancel, and the listing after it fails", cancelIt, false, true},
        {"abort", [](TFindFile& f, bool&) { f.Abort(); }, true, false},
        {"exception", [](TFindFile&, bool&) { throw std::runtime_error("failed"); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        {
            std::lock_guard lock(listedMutex);
            listings.clear();
            failingListing = c.listingFails ? u"C:\\t\\m\\b\\*.*" : u"";
        }
        TFindFile finder;
        Recorder rec(finder);
        bool listedAhead = false;
        rec.onAdd = [&](const platform::Path& file, bool& cancel) {
            if (file == u"C:\\t\\m\\a\\f3") {
                listedAhead = waitForListing(u"C:\\t\\m\\b\\*.*");
                c.act(finder, cancel);
            }
        };
        finder.SearchFolders() = {u"C:\\t"};
        finder.Execute();
        EXPECT_TRUE(listedAhead) << "the worker did not list on while the batch was handled";
        Lines expected{"before",       "new C:\\t",        "chdir C:\\t\\",    "progress 0/1",
                       "progress 0/1", "chdir C:\\t\\m\\", "chdir C:\\t\\m\\", "chdir C:\\t\\m\\"};
        for (int i = 0; i < 4; ++i) {
            expected.push_back("add C:\\t\\m\\a\\f" + std::to_string(i));
        }
        expected.insert(expected.end(), {"end", "after"});
        EXPECT_EQ(rec.log, expected);
        EXPECT_EQ(finder.SizeOnDisk, 4 * 4096.0L)
            << "files listed after the last one handed over count";
        EXPECT_EQ(finder.Aborted(), c.aborted);
        EXPECT_FALSE(rec.wrongThread);
    }
    EXPECT_EQ(exceptionsShown, 0);
}

// The top folder's progress counts the subfolders listed before the batch
// that ended the walk, not those the worker listed while it was handled.
TEST_F(Handoff, TopFolderProgressCountsOnlyFoldersBeforeTheEnd) {
    files(u"C:\\x\\", 'f', 256); // one full batch, handed over at its last file
    tree.folder(u"C:\\x\\d1");
    tree.folder(u"C:\\x\\d2");
    tree.file(u"C:\\x\\y", "x");
    TFindFile finder;
    Recorder rec(finder);
    finder.OnChDir = nullptr; // nothing to wait for at a subfolder
    rec.onAdd = [&](const platform::Path& file, bool& cancel) {
        if (file == u"C:\\x\\f10") {
            QThread::msleep(20); // the worker lists the rest of the folder meanwhile
            cancel = true;
        }
    };
    finder.SearchFolders() = {u"C:\\x"};
    finder.Execute();
    Lines expected{"before", "new C:\\x"};
    for (int i = 0; i <= 10; ++i) {
        expected.push_back("add C:\\x\\f" + std::to_string(i));
    }
    expected.insert(expected.end(), {"progress 0/0", "end", "after"});
    EXPECT_EQ(rec.log, expected);
    EXPECT_EQ(finder.SizeOnDisk, 11 * 4096.0L);
}

// A folder announced while the batch before it is still handled: the event
// waits for the batch and sees the total up to its last file; a cancel there
// leaves the folder's files out of the walk and of the total.
TEST_F(Handoff, FolderAnnouncedWhileABatchIsHandledWaitsForIt) {
    files(u"C:\\t\\m\\a\\", 'f', 10);
    files(u"C:\\t\\m\\b\\", 'g', 5);
    files(u"C:\\t\\m\\c\\", 'h', 1);
    for (const bool cancelB : {false, true}) {
        SCOPED_TRACE(cancelB ? "b cancelled" : "b walked");
        TFindFile finder;
        Recorder rec(finder, true);
        finder.OnChDir = nullptr;
        finder.OnProgress = nullptr;
        const auto total = [&] { return std::to_string(int(finder.SizeOnDisk / 4096)); };
        rec.onAdd = [&](const platform::Path& file, bool&) {
            rec.log.back() += " " + total();
            if (file == u"C:\\t\\m\\a\\f9") {
                QThread::msleep(5); // the worker reaches b meanwhile
            }
        };
        rec.onEnter = [&](const platform::Path& name, bool& cancel) {
            rec.log.back() += " " + total();
            cancel = cancelB && name == u"C:\\t\\m\\b\\";
        };
        finder.SearchFolders() = {u"C:\\t"};
        finder.Execute();
        Lines expected{"before", "new C:\\t", "enter C:\\t\\ 0", "enter C:\\t\\m\\ 0",
                       "enter C:\\t\\m\\a\\ 0"};
        for (int i = 0; i < 10; ++i) {
            expected.push_back("add C:\\t\\m\\a\\f" + std::to_string(i) + " " +
                               std::to_string(i + 1));
        }
        expected.push_back("enter C:\\t\\m\\b\\ 10");
        int count = 10;
        if (!cancelB) {
            for (int i = 0; i < 5; ++i) {
                expected.push_back("add C:\\t\\m\\b\\g" + std::to_string(i) + " " +
                                   std::to_string(++count));
            }
        }
        expected.push_back("enter C:\\t\\m\\c\\ " + std::to_string(count));
        expected.push_back("add C:\\t\\m\\c\\h0 " + std::to_string(++count));
        expected.insert(expected.end(), {"end", "after"});
        EXPECT_EQ(rec.log, expected);
        EXPECT_EQ(finder.SizeOnDisk, count * 4096.0L);
    }
}

// A content search makes a waited call per candidate file; a folder that
// rides with the files must still come first, and a waited call made while
// the batch announcing it is handled must wait for that batch.
TEST_F(Handoff, ContentSearchWithFoldersAnnouncedWithTheFiles) {
    tree.file(u"C:\\t\\a1", "abc");
    tree.file(u"C:\\t\\a2", "zzz");
    tree.file(u"C:\\t\\s\\s1", "abc");
    tree.file(u"C:\\t\\s\\u\\u1", "xabcx");
    tree.file(u"C:\\t\\s\\u\\u2", "abc");
    tree.file(u"C:\\t\\v\\v1", "abc");
    Lines reference;
    for (const bool enterCancels : {true, false}) {
        SCOPED_TRACE(enterCancels ? "announced by a waited call" : "announced with the files");
        TFindFile finder;
        finder.EnterFolderCancels = enterCancels;
        finder.SetFindString(u"abc");
        Recorder rec(finder, true);
        finder.OnChDir = nullptr; // no waited call settles a batch at a subfolder
        // A slow handler keeps each batch in flight while the worker lists on.
        rec.onEnter = [](const platform::Path&, bool&) { QThread::msleep(5); };
        finder.SearchFolders() = {u"C:\\t"};
        finder.Execute();
        EXPECT_FALSE(finder.Aborted());
        EXPECT_FALSE(rec.wrongThread);
        EXPECT_EQ(rec.only("enter"),
                  (Lines{"C:\\t\\", "C:\\t\\s\\", "C:\\t\\s\\u\\", "C:\\t\\v\\"}));
        EXPECT_EQ(rec.only("add"), (Lines{"C:\\t\\a1", "C:\\t\\s\\s1", "C:\\t\\s\\u\\u1",
                                          "C:\\t\\s\\u\\u2", "C:\\t\\v\\v1"}));
        if (enterCancels) {
            reference = rec.log;
        } else {
            EXPECT_EQ(rec.log, reference) << "the same events in the same order either way";
        }
    }
}

void checkEventsOnAVolume(TFindFile& finder);

// Every event in the order a walk that waited for each batch gives, on a
// real volume: batches cut by a subfolder and by size, folders announced both
// ways, and each handler seeing the total up to its own file.
TEST(HandoffOnAVolume, EventsKeepTheirOrderAcrossFoldersAndBatches) {
    const auto name = [](char prefix, int i) {
        char text[8];
        std::snprintf(text, sizeof text, "%c%03d", prefix, i);
        return std::string(text);
    };
    std::string description = "dir A/m\ndir C\n";
    for (int i = 0; i < 300; ++i) {
        description += "file A/" + name('a', i) + " \"x\"\n";
    }
    for (int i = 0; i < 3; ++i) {
        description += "file A/m/" + name('g', i) + " \"x\"\n";
        description += "file A/" + name('n', i) + " \"x\"\n";
        description += "file C/" + name('h', i) + " \"x\"\n";
    }
    fixtures::AttachedVolume volume(description);
    // A folder announced by a waited call, and one that rides with the files
    // (a handler that never cancels there): the same events either way.
    for (const bool enterCancels : {true, false}) {
        SCOPED_TRACE(enterCancels ? "announced by a waited call" : "announced with the files");
        TFindFile finder;
        finder.EnterFolderCancels = enterCancels;
        checkEventsOnAVolume(finder);
    }
}

void checkEventsOnAVolume(TFindFile& finder) {
    const auto name = [](char prefix, int i) {
        char text[8];
        std::snprintf(text, sizeof text, "%c%03d", prefix, i);
        return std::string(text);
    };
    Recorder rec(finder, true);
    std::vector<long double> totals;
    rec.onAdd = [&](const platform::Path&, bool&) { totals.push_back(finder.SizeOnDisk); };
    rec.onEnter = [&](const platform::Path&, bool&) { totals.push_back(finder.SizeOnDisk); };
    finder.SearchFolders() = {u"C:\\A", u"C:\\C"};
    finder.Execute();

    platform::DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(
        platform::currentPlatform().getDiskFreeSpace(u"C:\\", spc, bps, freeClusters, clusters));
    const long double cluster = static_cast<long double>(spc) * bps;
    Lines expected{"before"};
    std::vector<long double> expectedTotals;
    long double total = 0;
    const auto add = [&](const std::string& folder, char prefix, int count) {
        for (int i = 0; i < count; ++i) {
            expected.push_back("add " + folder + name(prefix, i));
            total += cluster;
            expectedTotals.push_back(total);
        }
    };
    const auto enter = [&](const std::string& folder) {
        expected.push_back("enter " + folder);
        expectedTotals.push_back(total);
    };
    expected.push_back("new C:\\A");
    enter("C:\\A\\");
    add("C:\\A\\", 'a', 300);
    expected.push_back("chdir C:\\A\\");
    add("C:\\A\\", 'n', 3);
    expected.insert(expected.end(), {"progress 0/1", "progress 0/1"});
    enter("C:\\A\\m\\");
    add("C:\\A\\m\\", 'g', 3);
    expected.push_back("new C:\\C");
    enter("C:\\C\\");
    add("C:\\C\\", 'h', 3);
    expected.insert(expected.end(), {"progress 0/0", "end", "after"});
    EXPECT_EQ(rec.log, expected);
    EXPECT_EQ(totals, expectedTotals);
    EXPECT_EQ(finder.SizeOnDisk, total);
    EXPECT_FALSE(rec.wrongThread);
    EXPECT_FALSE(finder.Aborted());
}

} // namespace
} // namespace tarnwick::testing
