// SPDX-License-Identifier: GPL-3.0-or-later
// The worker and the waits: events in the GUI thread, OnExecuteInEndOfThread
// in the worker, re-entrant Execute, Abort and delete from handlers that run
// during the wait, thread priority.

#include <QThread>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

#include "search_test_support.h"

namespace tarnwick::testing {
namespace {

using Lines = std::vector<std::string>;

class Threads : public FinderTest {
protected:
    // A flat folder large enough that a run is still going when a timer fires.
    void manyFiles(int count) {
        for (int i = 0; i < count; ++i) {
            tree.file(u"C:\\many\\f" + platform::fromUtf8(std::to_string(i)) + u".txt");
        }
    }
};

TEST_F(Threads, SecondExecuteDuringARunIsIgnored) {
    tree.file(u"C:\\a.txt");
    tree.file(u"C:\\b.txt");
    TFindFile finder;
    Recorder rec(finder);
    rec.onAdd = [&](const platform::Path&, bool&) {
        EXPECT_TRUE(finder.Busy());
        finder.Execute();
    };
    finder.SearchFolders() = {u"C:"};
    finder.Execute();
    EXPECT_EQ(rec.log, (Lines{"before", "new C:", "add C:\\a.txt", "add C:\\b.txt", "progress 0/0",
                              "end", "after"}));
    EXPECT_FALSE(rec.wrongThread);
}

TEST_F(Threads, AbortFromATimerDuringTheWait) {
    manyFiles(3000);
    TFindFile finder;
    Recorder rec(finder);
    std::size_t addsWhenAbortReturned = 0;
    rec.onAdd = [&](const platform::Path& file, bool&) {
        if (file == u"C:\\many\\f0.txt") {
            QTimer::singleShot(0, &finder, [&] {
                finder.Abort();
                rec.log.push_back("abort returned");
                addsWhenAbortReturned = rec.only("add").size();
            });
        }
        // Slow enough that the finder goes back to the event loop long before
        // the end, however loaded the machine is.
        QThread::usleep(100);
    };
    finder.SearchFolders() = {u"C:\\many", u"C:\\many"};
    finder.Execute();
    EXPECT_TRUE(finder.Aborted());
    ASSERT_GE(rec.log.size(), 3u);
    EXPECT_EQ(rec.log[rec.log.size() - 3], "end");
    EXPECT_EQ(rec.log[rec.log.size() - 2], "after");
    EXPECT_EQ(rec.log.back(), "abort returned");
    EXPECT_LT(addsWhenAbortReturned, 3000u);
    EXPECT_EQ(rec.only("new").size(), 1u); // the second entry is not searched

    rec.onAdd = nullptr;
    finder.Execute(); // the next run clears Aborted
    EXPECT_FALSE(finder.Aborted());
}

TEST_F(Threads, AbortInsideASynchronisedHandlerDoesNotWaitForItself) {
    manyFiles(10);
    TFindFile finder;
    Recorder rec(finder);
    rec.onAdd = [&](const platform::Path&, bool&) { finder.Abort(); };
    finder.SearchFolders() = {u"C:\\many"};
    finder.Execute();
    EXPECT_TRUE(finder.Aborted());
    EXPECT_EQ(rec.only("add").size(), 1u);
    EXPECT_EQ(rec.log.back(), "after");
}

TEST_F(Threads, AbortWhenIdleOnlySetsTheFlag) {
    TFindFile finder;
    finder.Abort();
    EXPECT_TRUE(finder.Aborted());
    EXPECT_FALSE(finder.Busy());
}

TEST_F(Threads, DeletingTheFinderDuringARunWaitsAndSkipsAfterExecute) {
    manyFiles(3000);
    auto* finder = new TFindFile;
    Recorder rec(*finder);
    std::atomic<bool> deleted{false};
    bool eventAfterDelete = false;
    rec.onAdd = [&](const platform::Path& file, bool&) {
        eventAfterDelete = eventAfterDelete || deleted;
        if (file == u"C:\\many\\f0.txt") {
            QTimer::singleShot(0, [&] {
                delete finder;
                deleted = true;
            });
        }
        QThread::usleep(100); // the finder goes back to the event loop long before the end
    };
    finder->SearchFolders() = {u"C:\\many", u"C:\\many"};
    finder->Execute(); // returns although its finder is gone
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(eventAfterDelete);
    EXPECT_EQ(rec.only("new").size(), 1u); // the remaining entry is not announced
    EXPECT_EQ(rec.log.back(), "end");      // no AfterExecute
    EXPECT_LT(rec.only("add").size(), 3000u);
}

TEST_F(Threads, PriorityReachesOnlyARunningWorker) {
    tree.file(u"C:\\a.txt");
    TFindFile finder;
    finder.SetThreadPriority(TThreadPriority::Lowest);
    QThread::Priority atStart = QThread::InheritPriority;
    QThread::Priority afterSet = QThread::InheritPriority;
    finder.OnAddFile = [&](const platform::Path&, const platform::FindData&, bool&) {
        atStart = finder.SearchThread()->priority();
        finder.SetThreadPriority(TThreadPriority::Lowest);
        afterSet = finder.SearchThread()->priority();
    };
    finder.SearchFolders() = {u"C:"};
    finder.Execute();
    EXPECT_EQ(atStart, QThread::NormalPriority);
    EXPECT_EQ(afterSet, QThread::LowestPriority);
    EXPECT_EQ(finder.ThreadPriority(), TThreadPriority::Lowest);
}

TEST_F(Threads, BeforeExecuteThatThrowsLeavesTheFinderIdle) {
    TFindFile finder;
    finder.BeforeExecute = [](QObject*) { throw std::runtime_error("refused"); };
    EXPECT_THROW(finder.Execute(), std::runtime_error);
    EXPECT_FALSE(finder.Busy());
    finder.BeforeExecute = nullptr;
    bool after = false;
    finder.AfterExecute = [&](QObject*) { after = true; };
    finder.Execute();
    EXPECT_TRUE(after);
}

TEST_F(Threads, ExecuteFromAfterExecuteStartsANewRun) {
    tree.file(u"C:\\a.txt");
    TFindFile finder;
    int runs = 0;
    finder.AfterExecute = [&](QObject*) {
        if (++runs == 1) {
            EXPECT_FALSE(finder.Busy());
            finder.Execute();
        }
    };
    finder.SearchFolders() = {u"C:"};
    finder.Execute();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(finder.Busy());
    EXPECT_EQ(finder.SearchThread(), nullptr);
}

} // namespace
} // namespace tarnwick::testing
