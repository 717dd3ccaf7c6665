// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/record_facts_block.h"

#include <QStringList>

#include "tarnwick/engine/record_facts_text.h"

namespace tarnwick {

namespace {

// Shows a plain-text label with facts about the record that holds a stream's owner. showStream
// fills facts_ from the platform, then builds a first line from the record reference and flag
// words, an optional second line with the creation time, and a tooltip that lists each known set
// of timestamps. The helper functions only format text. All state lives in facts_, which each
// showStream call overwrites, so the label describes the last stream shown.
QString isoText(std::uint64_t fileTime) {
    return QString::fromStdString(isoFileTime(fileTime));
}

QString referenceText(std::uint64_t reference) {
    // The low 48 bits and the top 16 bits are printed separately, e.g. 0x0003000000000025 gives
    // "37-3".
    return QStringLiteral("%1-%2").arg(reference & 0xFFFFFFFFFFFFull).arg(reference >> 48);
}

// Collects words in a fixed order: stream facts first (only when s is non-null), then hidden,
// system and any reparse tag from the file's attributes. An empty list leaves the first line as
// just the record.
QStringList flagWords(const platform::FileRecordFacts& facts,
                      const platform::StreamRecordFacts* s) {
    QStringList words;
    if (s) {
        words << QStringLiteral("attribute %1").arg(s->attributeId)
              << (s->resident
                      ? QStringLiteral("resident")
                      : QStringLiteral("non-resident, %1 bytes allocated").arg(s->allocated));
        // A braced list of pairs lets each set flag add its word in this order.
        for (const auto& [on, name] :
             {std::pair{s->sparse, "sparse"}, std::pair{s->compressed, "compressed"},
              std::pair{s->encrypted, "encrypted"}}) {
            if (on) {
                words << QLatin1String(name);
            }
        }
    }
    if (facts.attributes & platform::attr::Hidden) {
        words << QStringLiteral("hidden");
    }
    if (facts.attributes & platform::attr::System) {
        words << QStringLiteral("system");
    }
    if (facts.reparseTag != 0) {
        // Padded to eight lowercase hex digits, e.g. tag 0xA000000C shows as "reparse tag
        // 0xa000000c".
        words << QStringLiteral("reparse tag 0x%1").arg(facts.reparseTag, 8, 16, QLatin1Char('0'));
    }
    return words;
}

} // namespace

TRecordFactsBlock::TRecordFactsBlock(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("lblRecordFacts"));
    // Plain text, so names from the volume are never read as markup.
    setTextFormat(Qt::PlainText);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
}

void TRecordFactsBlock::showStream(const std::u16string& owner, const std::u16string& stream) {
    platform::fileRecordFactsOf(owner, facts_);
    // Unknown facts clear both the text and the tooltip, so nothing from the previous stream stays
    // visible.
    if (!facts_.known) {
        setText({});
        setToolTip({});
        return;
    }
    // When s is null, flagWords adds only the file-level words.
    const platform::StreamRecordFacts* s = streamFactsOf(facts_, stream);
    QString first = QStringLiteral("Record ") + referenceText(facts_.reference);
    const QStringList words = flagWords(facts_, s);
    if (!words.isEmpty()) {
        first += QStringLiteral(", ") + words.join(QStringLiteral(", "));
    }
    QString second;
    if (facts_.standard.known) {
        second = QStringLiteral("Created ") + isoText(facts_.standard.created);
        // When createdBeforeName holds, the line also shows the file-name creation time for
        // comparison.
        if (facts_.createdBeforeName()) {
            second += QStringLiteral(" - earlier than its name's creation ") +
                      isoText(facts_.fileName.created) + QStringLiteral(": set back?");
        }
    }
    setText(second.isEmpty() ? first : first + u'\n' + second);

    // The tooltip repeats the first line, then adds four times for each known set of timestamps,
    // $STANDARD_INFORMATION first.
    QStringList tip{first};
    const auto times = [&](const QString& which, const platform::RecordTimes& t) {
        if (!t.known) {
            return;
        }
        tip << which + QStringLiteral(" created ") + isoText(t.created)
            << which + QStringLiteral(" modified ") + isoText(t.modified)
            << which + QStringLiteral(" changed ") + isoText(t.changed)
            << which + QStringLiteral(" accessed ") + isoText(t.accessed);
    };
    times(QStringLiteral("$STANDARD_INFORMATION"), facts_.standard);
    times(QStringLiteral("$FILE_NAME"), facts_.fileName);
    setToolTip(tip.join(u'\n'));
    // Resizes the label to fit the new one- or two-line text.
    adjustSize();
}

} // namespace tarnwick
