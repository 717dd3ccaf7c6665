// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each row's stream is, for the list: the tool tip names the kind, and
// executable or script content is marked in the ADS Name cell (an icon and a
// dark red name) without changing any column's text.
//
// A stream's head is read when the view first asks for its row, never on the
// window's thread: painting asks, a worker reads (a slow source must not
// stall scrolling), and the answer arrives later through the notification
// set by notifyTo. Until then the row shows no mark and its tip says the kind
// is being examined. Answers are kept in a cache of bounded size; the oldest
// give way and are asked for again when their rows show again.

#include <QPointer>
#include <QVariant>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "tarnwick/engine/stream_facts.h"

class QObject;

namespace tarnwick {

struct ResultRow;

class RowTriage {
public:
    // How many answers the cache keeps.
    static constexpr std::size_t CacheLimit = 20000;

    RowTriage();
    ~RowTriage();
    RowTriage(const RowTriage&) = delete;
    RowTriage& operator=(const RowTriage&) = delete;

    // changed runs on context's thread after new answers came in.
    void notifyTo(QObject* context, std::function<void()> changed);

    // The kind and mark of the row's stream (no hashes), read on the calling
    // thread when not known yet: for commands, never for painting. An
    // unreadable stream gives facts with error set.
    StreamFacts factsFor(const ResultRow& row) const;
    // The answer when known; otherwise nullptr, and the worker is asked.
    const StreamFacts* knownFacts(const ResultRow& row) const;
    // ToolTipRole for every cell, DecorationRole and ForegroundRole for the
    // ADS Name cell of executable and script content; invalid otherwise.
    // Never reads the volume.
    QVariant data(const ResultRow& row, int column, int role) const;
    // Forgets every answer and every question still open.
    void clear();
    // Answers kept now (at most CacheLimit).
    std::size_t cachedCount() const { return cache_.size(); }

    // "script: PowerShell script (ASCII text)", "download mark: Internet
    // (ZoneId 3) from https://...", "unreadable: <reason>".
    static QString kindText(const StreamFacts& facts);
    // "\nKnown stream (benign): <meaning>\nWritten by: <writer>" for a stream
    // the catalogue names, else empty.
    static QString knownText(const std::u16string& stream, bool protectedByProgram);

private:
    struct Worker;
    void remember(const std::u16string& key, StreamFacts facts) const;
    void takeAnswers();

    mutable std::unordered_map<std::u16string, StreamFacts> cache_;
    mutable std::deque<std::u16string> age_; // cache keys, oldest first
    std::unique_ptr<Worker> worker_;
    QPointer<QObject> context_;
    std::function<void()> changed_;
};

} // namespace tarnwick
