// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/search/find_file.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

#include "tarnwick/search/criteria.h"
#include "tarnwick/search/finder_dialogs.h"
#include "tarnwick/search/search_thread.h"
#include "thread_events.h"

namespace tarnwick {

namespace {
constexpr std::uint32_t AttributeBits = 0x1FF;
}

TFindFile::TFindFile(QObject* owner) : QObject(owner) {
    SetAttributes(511);
    // Out of range on purpose: the clamp turns them into 1980-01-01 and 2099-12-31.
    constexpr double limits[6] = {0.0, 2147483647.0, 0.0, 2147483647.0, 0.0, 2147483647.0};
    for (int i = 0; i < 6; ++i) {
        SetDateLimit(i, limits[i]);
    }
    SetFileMask(u"");
}

TFindFile::~TFindFile() {
    Destroying_ = true;
    if (SearchThread_ != nullptr) {
        SearchThread_->requestInterruption();
        waitForSearchThread();
    }
}

void TFindFile::Execute() {
    if (Busy_) {
        return;
    }
    if (QAbstractEventDispatcher::instance(thread()) == nullptr) {
        // Nothing could run the worker's synchronised calls: it would hang.
        qWarning("TFindFile::Execute: no Qt event dispatcher in the finder's thread");
        Aborted_ = true;
        return;
    }
    Busy_ = true;
    Aborted_ = false;
    try {
        StartSearch();
    } catch (...) {
        // A BeforeExecute that throws must not leave the finder busy for good.
        if (SearchThread_ == nullptr) {
            Busy_ = false;
        }
        throw;
    }
    waitForSearchThread();
}

void TFindFile::StartSearch() {
    if (BeforeExecute) {
        BeforeExecute(this);
    }
    auto* worker = new TSearchThread(*this);
    SearchThread_ = worker;
    worker->start(QThread::NormalPriority);
}

void TFindFile::Abort() {
    Aborted_ = true;
    if (SearchThread_ == nullptr) {
        return;
    }
    SearchThread_->requestInterruption();
    waitForSearchThread();
}

void TFindFile::waitForSearchThread() {
    // Inside a synchronised handler the worker is waiting for us: waiting for
    // it in turn would never end. It sees the request once the handler returns.
    if (SyncDepth_ > 0) {
        return;
    }
    // A handler run by this loop may delete the finder.
    const QPointer<TFindFile> alive(this);
    while (alive && SearchThread_ != nullptr) {
        // A loop quit by the end of the worker, not processEvents() in a
        // loop: Qt's Unix dispatcher keeps waiting after it delivered posted
        // events, so such a wait would not notice the end.
        QEventLoop loop;
        WaitLoops_.push_back(&loop);
        loop.exec();
        if (alive) {
            std::erase(WaitLoops_, &loop);
        }
    }
}

bool TFindFile::event(QEvent* e) {
    if (e->type() == ThreadEvent::synchronize()) {
        static_cast<ThreadEvent*>(e)->thread->ServeSynchronized();
        return true;
    }
    if (e->type() == ThreadEvent::finished()) {
        releaseSearchThread(static_cast<ThreadEvent*>(e)->thread);
        return true;
    }
    return QObject::event(e);
}

void TFindFile::releaseSearchThread(TSearchThread* worker) {
    worker->wait(); // only QThread's own clean-up is left to run
    if (SearchThread_ == worker) {
        SearchThread_ = nullptr;
    }
    delete worker;
    // Every wait in progress ends; a wait AfterExecute may start does not.
    for (QEventLoop* loop : WaitLoops_) {
        loop->quit();
    }
    try {
        SearchFinished();
    } catch (...) {
        showFinderException(std::current_exception());
    }
}

void TFindFile::SearchFinished() {
    Busy_ = false;
    if (AfterExecute && !Destroying_) {
        AfterExecute(this);
    }
}

int TFindFile::GetAttributes() const {
    return static_cast<int>(~AttributeMask_ & AttributeBits);
}

void TFindFile::SetAttributes(int value) {
    AttributeMask_ = ~static_cast<std::uint32_t>(value) & AttributeBits;
}

void TFindFile::SetFindString(const std::u16string& text) {
    if (text != FindString_) {
        FindString_ = text;
        ContentSearch_.SetPattern(text);
    }
}

void TFindFile::SetThreadPriority(TThreadPriority priority) {
    ThreadPriority_ = priority;
    if (SearchThread_ != nullptr && SearchThread_->isRunning()) {
        SearchThread_->setPriority(static_cast<QThread::Priority>(priority));
    }
}

void TFindFile::SetSearchFolders(const std::vector<platform::Path>* folders) {
    if (folders == nullptr) {
        SearchFolders_.clear();
    } else if (folders != &SearchFolders_) {
        SearchFolders_ = *folders;
    }
}

void TFindFile::SetFileMask(std::u16string_view text) {
    FileMasks_ = ParseFileMask(text);
}

bool TFindFile::MatchesFileMask(std::u16string_view name) const {
    const std::u16string lower = lowerCase(name);
    if (lower.empty()) {
        return true;
    }
    for (const std::u16string& mask : FileMasks_) {
        if (MatchMask(lower, mask)) {
            return true;
        }
    }
    return false;
}

bool TFindFile::MatchMask(std::u16string_view name, std::u16string_view mask) {
    return tarnwick::MatchMask(name, mask);
}

double TFindFile::GetDateLimit(int index) const {
    if (index < 0 || index > 5) {
        return 0.0;
    }
    return FileTimeToDateLimit(DateLimits_[index]);
}

void TFindFile::SetDateLimit(int index, double value) {
    if (index >= 0 && index <= 5) {
        DateLimits_[index] = DateLimitToFileTime(value);
    }
}

void TFindFile::AdmitAllFiles() {
    FileMasks_ = {u"*"};
    SetAttributes(511);
    MinSize = 0;
    MaxSize = INT64_MAX;
    UseDateWindows = false;
    IncludeZeroLengthFiles = false;
    SetFindString(u"");
}

} // namespace tarnwick
