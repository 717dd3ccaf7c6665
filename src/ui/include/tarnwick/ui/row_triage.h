// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each row's stream is, for the list: the tool tip names the kind, and
// executable or script content is marked in the ADS Name cell (an icon and a
// dark red name) without changing any column's text. The stream's head is
// read once, when the view first asks for the row, so a scan does not read
// every stream it finds; the answers are kept until the list is emptied.

#include <QVariant>
#include <string>
#include <unordered_map>

#include "tarnwick/engine/stream_facts.h"

namespace tarnwick {

struct ResultRow;

class RowTriage {
public:
    // The kind and mark of the row's stream (no hashes); an unreadable stream
    // gives facts with error set.
    const StreamFacts& factsFor(const ResultRow& row) const;
    // ToolTipRole for every cell, DecorationRole and ForegroundRole for the
    // ADS Name cell of executable and script content; invalid otherwise.
    QVariant data(const ResultRow& row, int column, int role) const;
    void clear() { cache_.clear(); }

    // "script: PowerShell script (ASCII text)", "download mark: Internet
    // (ZoneId 3) from https://...", "unreadable: <reason>".
    static QString kindText(const StreamFacts& facts);
    // "\nKnown stream (benign): <meaning>\nWritten by: <writer>" for a stream
    // the catalogue names, else empty.
    static QString knownText(const std::u16string& stream, bool protectedByProgram);

private:
    mutable std::unordered_map<std::u16string, StreamFacts> cache_;
};

} // namespace tarnwick
