// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/row_triage.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QMetaObject>
#include <QStyle>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "form_controls.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/known_streams_files.h"
#include "tarnwick/ui/results_model.h"

namespace tarnwick {

namespace {

// Works out, for each result row, what kind of stream it is, and turns that into tooltip text, an
// icon and a text colour for the results model. Facts come from examineStream and are kept in a
// bounded cache keyed by the full stream path. On a cache miss, factsFor examines the stream at
// once, while knownFacts returns null and hands a question to a background worker thread. The
// worker gathers answers and posts one queued takeAnswers call to the context's thread, which
// fills the cache and calls the changed callback so the view repaints. clear bumps a generation
// counter, so answers to questions asked before it are thrown away.
constexpr int NameColumn = 1;

// A stream counts as runnable when its content is executable or a script. Such names get a warning
// icon and dark red text.
bool isRunnable(const StreamFacts& facts) {
    return facts.content.isExecutable() || facts.content.isScript();
}

struct Question {
    std::u16string key, owner, name;
};

// A two-character file name gets a trailing backslash, e.g. "C:" becomes "C:\".
std::u16string ownerOf(const ResultRow& row) {
    return row.file.size() == 2 ? row.file + u"\\" : row.file;
}

// The same key is used by the cache, the worker's asked set and its answers.
std::u16string keyOf(const ResultRow& row) {
    return TFileADS::StreamPath(ownerOf(row), row.stream);
}

} // namespace

// Questions go in at the back and the newest is answered first: the rows in
// view were asked for last. Questions beyond the limit are dropped, oldest
// first; their rows ask again when they show again.
struct RowTriage::Worker {
    static constexpr std::size_t QuestionLimit = 4096;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Question> questions;
    // Keys that are queued or being examined, so the same row is not queued twice while its answer
    // is pending.
    std::unordered_set<std::u16string> asked;
    std::vector<std::pair<std::u16string, StreamFacts>> answers;
    // True while a takeAnswers call is queued. Later answers join the vector without posting
    // another call.
    bool answersPosted = false;
    // Bumped by clear. An answer to a question taken under an older value is dropped.
    unsigned generation = 0;
    bool stopping = false;
    std::function<void()> post; // set before the thread starts
    std::thread thread;

    void run() {
        std::unique_lock held(lock);
        for (;;) {
            wake.wait(held, [this] { return stopping || !questions.empty(); });
            if (stopping) {
                return;
            }
            Question q = std::move(questions.back());
            questions.pop_back();
            // The generation is noted before the lock is released for the slow examination.
            const unsigned asking = generation;
            // The lock is not held during examineStream, so ask and clear never wait for a file
            // read.
            held.unlock();
            StreamFacts facts = examineStream(q.owner, q.name, {});
            held.lock();
            // The key is erased before the generation check, so it can be asked again either way.
            asked.erase(q.key);
            if (asking != generation) {
                continue; // the list was emptied meanwhile
            }
            answers.emplace_back(std::move(q.key), std::move(facts));
            if (!answersPosted) {
                answersPosted = true;
                post();
            }
        }
    }

    void ask(Question q) {
        {
            const std::lock_guard held(lock);
            // A key that is already queued or in progress is not queued twice.
            if (!asked.insert(q.key).second) {
                return;
            }
            questions.push_back(std::move(q));
            // Example: the 4097th queued question pushes out the oldest one at the front, whose
            // key is forgotten so its row can ask again.
            if (questions.size() > QuestionLimit) {
                asked.erase(questions.front().key);
                questions.pop_front();
            }
        }
        // Notified after the lock is released.
        wake.notify_one();
    }
};

RowTriage::RowTriage() : worker_(std::make_unique<Worker>()) {
    // post runs on the worker thread while the worker holds the lock. It only queues takeAnswers
    // onto context_'s thread, which is where the cache is used.
    worker_->post = [this] {
        if (context_ != nullptr) {
            QMetaObject::invokeMethod(
                context_, [this] { takeAnswers(); }, Qt::QueuedConnection);
        }
    };
    // The thread holds a raw pointer. The destructor joins the thread before worker_ is destroyed.
    worker_->thread = std::thread([w = worker_.get()] { w->run(); });
}

RowTriage::~RowTriage() {
    {
        const std::lock_guard held(worker_->lock);
        // stopping is set under the lock, so the wait predicate cannot miss it.
        worker_->stopping = true;
    }
    worker_->wake.notify_one();
    worker_->thread.join();
}

void RowTriage::notifyTo(QObject* context, std::function<void()> changed) {
    // Set under the worker's lock because post reads context_ on the worker thread.
    const std::lock_guard held(worker_->lock);
    context_ = context;
    changed_ = std::move(changed);
}

void RowTriage::takeAnswers() {
    std::vector<std::pair<std::u16string, StreamFacts>> answers;
    {
        const std::lock_guard held(worker_->lock);
        // Swapping leaves the worker an empty vector. Clearing answersPosted lets the next answer
        // post a fresh call.
        answers.swap(worker_->answers);
        worker_->answersPosted = false;
    }
    for (auto& [key, facts] : answers) {
        remember(key, std::move(facts));
    }
    // changed_ runs once per batch, not once per answer.
    if (!answers.empty() && changed_) {
        changed_();
    }
}

void RowTriage::remember(const std::u16string& key, StreamFacts facts) const {
    // A replaced key keeps its old place in age_. Only new keys are appended, so age_ lists each
    // cached key once, and eviction removes the oldest-inserted keys until the cache is back
    // within CacheLimit.
    if (const auto [at, added] = cache_.insert_or_assign(key, std::move(facts)); !added) {
        return;
    }
    age_.push_back(key);
    while (cache_.size() > CacheLimit) {
        cache_.erase(age_.front());
        age_.pop_front();
    }
}

StreamFacts RowTriage::factsFor(const ResultRow& row) const {
    const std::u16string key = keyOf(row);
    if (const auto found = cache_.find(key); found != cache_.end()) {
        return found->second;
    }
    // On a miss the stream is examined here on the calling thread, not by the worker.
    StreamFacts facts = examineStream(ownerOf(row), row.stream, {});
    remember(key, facts);
    return facts;
}

const StreamFacts* RowTriage::knownFacts(const ResultRow& row) const {
    std::u16string key = keyOf(row);
    if (const auto found = cache_.find(key); found != cache_.end()) {
        return &found->second;
    }
    // On a miss the question goes to the worker, and the caller shows a placeholder until the
    // repaint.
    worker_->ask({std::move(key), ownerOf(row), row.stream});
    return nullptr;
}

void RowTriage::clear() {
    {
        const std::lock_guard held(worker_->lock);
        // Bumping the generation makes any answer still being examined be discarded when it comes
        // back.
        ++worker_->generation;
        worker_->questions.clear();
        worker_->asked.clear();
        worker_->answers.clear();
    }
    cache_.clear();
    age_.clear();
}

QString RowTriage::kindText(const StreamFacts& facts) {
    // An error takes precedence over all other facts.
    if (!facts.error.empty()) {
        return QStringLiteral("unreadable: ") + QString::fromStdString(facts.error);
    }
    if (facts.isMark()) {
        const ZoneMark& mark = *facts.zone;
        QString text = QStringLiteral("download mark: %1 (ZoneId %2)")
                           .arg(QString::fromStdString(mark.zoneName))
                           .arg(mark.zoneId);
        if (!mark.hostUrl.empty()) {
            text += QStringLiteral(" from ") + QString::fromStdString(mark.hostUrl);
        }
        return text;
    }
    QString text = QString::fromStdString(facts.kindName());
    // The description "empty" is left out, leaving just the kind name.
    if (!facts.content.description.empty() && facts.content.description != "empty") {
        text += QStringLiteral(": ") + QString::fromStdString(facts.content.description);
    }
    // A zone record that is not a mark adds the reason it is not one.
    if (facts.zone && !facts.zone->isMark) {
        text += QStringLiteral(" (named like a download mark, but not one: ") +
                QString::fromStdString(facts.zone->problem) + u')';
    }
    return text;
}

QString RowTriage::knownText(const std::u16string& stream, bool protectedByProgram) {
    const KnownLookup known = lookUpKnown(stream, protectedByProgram);
    // Nothing is added for a stream that is not a known one.
    if (!known.cls || !known.entry) {
        return {};
    }
    // Starts with a newline so it follows the tooltip's Kind line.
    return QStringLiteral("\nKnown stream (") + QLatin1String(knownClassName(*known.cls)) +
           QStringLiteral("): ") + QString::fromStdString(known.entry->meaning) +
           QStringLiteral("\nWritten by: ") + QString::fromStdString(known.entry->writer);
}

QVariant RowTriage::data(const ResultRow& row, int column, int role) const {
    switch (role) {
    case Qt::ToolTipRole: {
        // Asking for a tooltip also queues the row for examination when its facts are not cached.
        const StreamFacts* facts = knownFacts(row);
        // Names are the volume's, not ours: never read as markup.
        return PlainToolTip(
            QString::fromStdU16String(TFileADS::StreamPath(row.file, row.stream)) +
            QStringLiteral("\nKind: ") +
            (facts != nullptr ? kindText(*facts) : QStringLiteral("being examined...")) +
            knownText(row.stream, !row.protectedReason.isEmpty()) +
            (row.protectedReason.isEmpty()
                 ? QString()
                 : QStringLiteral("\nProtected: the stream ") + row.protectedReason +
                       QStringLiteral("; it is never deleted")));
    }
    case Qt::DecorationRole:
        // A protected stream shows the information icon in the name column instead of the warning
        // icon.
        if (column == NameColumn && !row.protectedReason.isEmpty()) {
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
        }
        if (column == NameColumn) {
            if (const StreamFacts* facts = knownFacts(row);
                facts != nullptr && isRunnable(*facts)) {
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            }
        }
        return {};
    case Qt::ForegroundRole:
        if (column == NameColumn) {
            if (const StreamFacts* facts = knownFacts(row);
                facts != nullptr && isRunnable(*facts)) {
                return QColor(Qt::darkRed); // readable on both stripes
            }
        }
        return {};
    default:
        return {};
    }
}

} // namespace tarnwick
