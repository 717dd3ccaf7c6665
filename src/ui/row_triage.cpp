// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/row_triage.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QStyle>

#include "form_controls.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/known_streams_files.h"
#include "tarnwick/ui/results_model.h"

namespace tarnwick {

namespace {

constexpr int NameColumn = 1;

bool isRunnable(const StreamFacts& facts) {
    return facts.content.isExecutable() || facts.content.isScript();
}

} // namespace

const StreamFacts& RowTriage::factsFor(const ResultRow& row) const {
    const std::u16string owner = row.file.size() == 2 ? row.file + u"\\" : row.file;
    const std::u16string key = TFileADS::StreamPath(owner, row.stream);
    auto found = cache_.find(key);
    if (found == cache_.end()) {
        found = cache_.emplace(key, examineStream(owner, row.stream, {})).first;
    }
    return found->second;
}

QString RowTriage::kindText(const StreamFacts& facts) {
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
    if (!facts.content.description.empty() && facts.content.description != "empty") {
        text += QStringLiteral(": ") + QString::fromStdString(facts.content.description);
    }
    if (facts.zone && !facts.zone->isMark) {
        text += QStringLiteral(" (named like a download mark, but not one: ") +
                QString::fromStdString(facts.zone->problem) + u')';
    }
    return text;
}

QString RowTriage::knownText(const std::u16string& stream, bool protectedByProgram) {
    const KnownLookup known = lookUpKnown(stream, protectedByProgram);
    if (!known.cls || !known.entry) {
        return {};
    }
    return QStringLiteral("\nKnown stream (") + QLatin1String(knownClassName(*known.cls)) +
           QStringLiteral("): ") + QString::fromStdString(known.entry->meaning) +
           QStringLiteral("\nWritten by: ") + QString::fromStdString(known.entry->writer);
}

QVariant RowTriage::data(const ResultRow& row, int column, int role) const {
    switch (role) {
    case Qt::ToolTipRole:
        // Names are the volume's, not ours: never read as markup.
        return PlainToolTip(QString::fromStdU16String(TFileADS::StreamPath(row.file, row.stream)) +
                            QStringLiteral("\nKind: ") + kindText(factsFor(row)) +
                            knownText(row.stream, !row.protectedReason.isEmpty()) +
                            (row.protectedReason.isEmpty()
                                 ? QString()
                                 : QStringLiteral("\nProtected: the stream ") +
                                       row.protectedReason +
                                       QStringLiteral("; it is never deleted")));
    case Qt::DecorationRole:
        if (column == NameColumn && !row.protectedReason.isEmpty()) {
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
        }
        if (column == NameColumn && isRunnable(factsFor(row))) {
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        }
        return {};
    case Qt::ForegroundRole:
        if (column == NameColumn && isRunnable(factsFor(row))) {
            return QColor(Qt::darkRed); // readable on both stripes
        }
        return {};
    default:
        return {};
    }
}

} // namespace tarnwick
