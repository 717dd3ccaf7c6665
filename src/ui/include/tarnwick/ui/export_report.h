// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Export Checked Items": a report of the checked rows as CSV, JSON or HTML,
// one record per stream with its path, name, size, kind, SHA-256, MD5 and
// decoded download mark. Each stream is read once for all of these. A large
// selection shows progress with a Stop button; a stopped export writes nothing.
//
// The report is a new file "Tarnwick.Export." + time stamp + extension in a
// folder the user picks: an existing file of that name (an earlier report, or
// a link planted there) is never replaced or written through; the new report
// gets " (2)", " (3)", ... instead. Outcome in the status bar; a report that
// cannot be written also in a warning naming path and reason.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

#include "tarnwick/engine/stream_facts.h"
#include "tarnwick/platform/record_facts.h"
#include "tarnwick/ui/results_model.h"

class QMenu;

namespace tarnwick {

struct CommandHost;

enum class ExportFormat { Csv, Json, Html };

struct ExportRecord {
    ResultRow row;
    StreamFacts facts;                // with both hashes, or error set
    platform::FileRecordFacts record; // the file record's facts, known or not
};

struct ExportOptions {
    QDateTime now = QDateTime::currentDateTime();
    // Told the bytes read so far of all streams; false stops the export.
    // Unset: a progress dialog with a Stop button.
    std::function<bool(std::int64_t done, std::int64_t total)> progress;
};

void ExportCheckedItems(CommandHost& host, ExportFormat format,
                        const ExportOptions& options = ExportOptions());

// The report's bytes (UTF-8). Text from the volume is escaped for the format:
// quoted and made inert for spreadsheets in CSV (a leading = + - @ gets a
// quote mark), JSON string escapes (unpaired surrogates as \udXXX), HTML
// entities with control characters shown as \xHH, and no links or scripts.
QByteArray ExportDocument(const std::vector<ExportRecord>& records, ExportFormat format);

// Adds the "Export Checked Items" sub-menu (CSV, JSON, HTML) to menu.
QMenu* AddExportMenu(QMenu* menu, CommandHost& host);

} // namespace tarnwick
