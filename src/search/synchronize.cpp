// SPDX-License-Identifier: GPL-3.0-or-later
// The synchronised call from the worker into the finder's thread.
//
// Per call the worker publishes the method, wakes the finder's thread with a
// posted event and waits for the answer: at once for every call but a batch
// of files, which it waits for only before its next call (Synchronize and
// SettleBatch settle it) and lists on meanwhile. One call at most is published at
// a time, and the finder's thread never waits for the worker.
//
// Waking a sleeping thread costs several microseconds each way, and a walk
// makes one call per file, so both sides first wait actively for a short
// while: the finder's thread, having answered, watches for the next call
// before it goes back to its event loop, and the worker watches for the
// answer before it sleeps. On a busy walk the calls then pass without any
// sleep or event at all. The watching is bounded (SpinTime idle, SliceTime in
// all before the event loop runs again), so timers and input keep running and
// an idle search burns nothing. A call that hands over many files is known to
// outlast the watching (the finder's thread times its handlers): the worker
// sleeps at once instead.

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "tarnwick/search/find_file.h"
#include "tarnwick/search/search_thread.h"
#include "thread_events.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#define TARNWICK_RELAX() _mm_pause()
#else
#define TARNWICK_RELAX() std::this_thread::yield()
#endif

namespace tarnwick {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto SpinTime = std::chrono::microseconds(50);
constexpr auto PauseTime = std::chrono::microseconds(3);
constexpr auto SliceTime = std::chrono::milliseconds(2);
constexpr auto RepostTime = std::chrono::milliseconds(20);

// With one core the other side cannot run while we watch.
bool watchingPays() {
    static const bool pays = std::thread::hardware_concurrency() > 1;
    return pays;
}

// Watches until ready() or the deadline; true when ready. Pausing first
// catches an answer from a thread running on another core; yielding after
// that lets the other side run when both share one core.
template <typename Ready> bool watch(Ready ready, Clock::time_point deadline) {
    const auto pauseEnd = std::min(deadline, Clock::now() + PauseTime);
    bool pausing = true;
    for (unsigned i = 1;; ++i) {
        if (ready()) {
            return true;
        }
        if (pausing) {
            TARNWICK_RELAX();
        } else {
            std::this_thread::yield();
        }
        if (i % 16 == 0) {
            const auto now = Clock::now();
            if (now >= deadline) {
                return ready();
            }
            pausing = now < pauseEnd;
        }
    }
}

} // namespace

bool TSearchThread::Synchronize(Method method) {
    // One call at a time: a batch still with the finder's thread is settled
    // first, and a batch that ended the walk ends it before this call.
    if (BatchInFlight && !SettleBatch()) {
        return false;
    }
    // Handlers read the total while the worker waits.
    FindFile_.SizeOnDisk = WalkSizeOnDisk;
    Publish(method);
    AwaitAnswer(1);
    RethrowHandlerException();
    return true;
}

void TSearchThread::Publish(Method method) {
    PendingMethod = method;
    PublishedAt = Clock::now();
    Answered.store(0, std::memory_order_relaxed);
    // Paired with the finder's thread, which clears Listening before it takes
    // a last look at Requested: either it sees this call or we see that it
    // stopped looking and post the event.
    Requested.store(true, std::memory_order_seq_cst);
    if (!Listening.load(std::memory_order_seq_cst)) {
        QCoreApplication::postEvent(&FindFile_, new ThreadEvent(ThreadEvent::synchronize(), this),
                                    Qt::HighEventPriority);
    }
}

void TSearchThread::AwaitAnswer(std::size_t items) {
    const auto answered = [this] { return Answered.load(std::memory_order_acquire) != 0; };
    // A batch has been running while the worker listed on: only what is left
    // of it counts.
    const bool longCall =
        items > 1 && std::int64_t(items) * ItemNanoseconds -
                             std::chrono::nanoseconds(Clock::now() - PublishedAt).count() >
                         std::chrono::nanoseconds(SpinTime).count();
    if (!watchingPays() || longCall || !watch(answered, Clock::now() + SpinTime)) {
        std::unique_lock lock(AnswerMutex);
        while (!AnswerReady.wait_for(lock, RepostTime, answered)) {
            // Qt's event loop can sleep through an event posted while it was
            // delivering others (seen with the GLib dispatcher): a call not
            // taken yet is posted again. The finder's thread ignores the
            // spare event.
            if (Requested.load(std::memory_order_seq_cst)) {
                QCoreApplication::postEvent(&FindFile_,
                                            new ThreadEvent(ThreadEvent::synchronize(), this),
                                            Qt::HighEventPriority);
            }
        }
    }
    if (items > 1) {
        ItemNanoseconds = (ItemNanoseconds + RunNanoseconds / std::int64_t(items)) / 2;
    }
}

void TSearchThread::RethrowHandlerException() {
    if (HandlerException) {
        std::rethrow_exception(std::exchange(HandlerException, nullptr));
    }
}

void TSearchThread::ServeSynchronized() {
    const bool watching = watchingPays();
    const auto sliceEnd = Clock::now() + SliceTime;
    const auto requested = [this] { return Requested.load(std::memory_order_relaxed); };
    for (;;) {
        if (watching) {
            Listening.store(true, std::memory_order_seq_cst);
            watch(requested, std::min(sliceEnd, Clock::now() + SpinTime));
        }
        Listening.store(false, std::memory_order_seq_cst);
        // A stale event (its call was taken by an earlier look) finds nothing.
        if (!Requested.exchange(false, std::memory_order_seq_cst)) {
            return;
        }
        RunPending();
        if (!watching || Clock::now() >= sliceEnd) {
            return; // the next call posts its event
        }
    }
}

void TSearchThread::RunPending() {
    ++FindFile_.SyncDepth_;
    const auto start = Clock::now();
    try {
        (this->*PendingMethod)();
    } catch (...) {
        HandlerException = std::current_exception();
    }
    RunNanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    --FindFile_.SyncDepth_;
    {
        std::lock_guard lock(AnswerMutex);
        Answered.store(1, std::memory_order_release);
    }
    AnswerReady.notify_one();
}

} // namespace tarnwick
