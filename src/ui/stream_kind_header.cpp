// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/stream_kind_header.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <vector>

#include "anchored_children.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/ui/row_triage.h"

namespace tarnwick {

namespace {

// Plain text, so a stream or file name holding "<b>" is shown as written and not as markup.
QLabel* plainLabel(QWidget* parent, const char* name, QRect rect) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(rect);
    return label;
}

// Tool tips are rich text when they look like it; the full text goes there
// escaped so that a URL full of markup is shown as written.
void setElided(QLabel* label, const QString& text) {
    // The text is elided to the label's width at the time of the call.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
    // The "<p>" prefix makes Qt take the tip as rich text, so the escaped characters appear
    // literally; an empty text clears the tip.
    label->setToolTip(text.isEmpty() ? QString() : QStringLiteral("<p>") + text.toHtmlEscaped());
}

// Only these three categories count as binary, and only binary streams offer the Hex button.
bool isBinary(const StreamFacts& facts) {
    switch (facts.content.category) {
    case ContentCategory::Executable:
    case ContentCategory::Image:
    case ContentCategory::Data:
        return true;
    default:
        return false;
    }
}

} // namespace

// The design size is 665 by 32; both labels stretch to the right, while the Hex button keeps to
// the top right corner and stays hidden until a binary stream is shown.
TStreamKindHeader::TStreamKindHeader(QWidget* parent, QPlainTextEdit* memo)
    : QWidget(parent), memo_(memo) {
    setObjectName(QStringLiteral("pnlStreamKind"));
    resize(665, 32);
    // The viewer widens and narrows the line with the window.
    auto* anchors = new AnchoredChildren(this, {665, 32});
    lblKind_ = plainLabel(this, "lblKind", {0, 0, 590, 16});
    lblMark_ = plainLabel(this, "lblMark", {0, 16, 590, 16});
    anchors->add(lblKind_, lblKind_->geometry(), AnchorLeftTop | AnchorRight);
    anchors->add(lblMark_, lblMark_->geometry(), AnchorLeftTop | AnchorRight);
    btnHex_ = new QPushButton(QStringLiteral("Hex"), this);
    btnHex_->setObjectName(QStringLiteral("btnHex"));
    btnHex_->setCheckable(true);
    anchors->add(btnHex_, {600, 2, 65, 25}, AnchorTop | AnchorRight);
    btnHex_->hide();
    connect(btnHex_, &QPushButton::toggled, this, [this](bool on) { setHex(on); });
}

void TStreamKindHeader::showStream(const std::u16string& owner, const std::u16string& name) {
    // Leaving hex view with the signal blocked keeps setHex from putting the previous stream's
    // saved text back into the memo; the font and wrap are restored here instead.
    if (btnHex_->isChecked()) {
        const QSignalBlocker quiet(btnHex_);
        btnHex_->setChecked(false);
        memo_->setFont(savedFont_);
        memo_->setWordWrapMode(savedWrap_);
    }
    savedText_.clear();
    owner_ = owner;
    name_ = name;
    facts_ = examineStream(owner, name, {});

    QString kind = QStringLiteral("Kind: ") + QString::fromStdString(facts_.kindName());
    // With no error and a MIME type the line reads "Kind: <kind> (<mime>) <description>"; after an
    // error the whole line is replaced by the triage text.
    if (facts_.error.empty() && !facts_.content.mime.empty()) {
        kind += QStringLiteral(" (") + QString::fromStdString(facts_.content.mime) +
                QStringLiteral(") ") + QString::fromStdString(facts_.content.description);
    } else if (!facts_.error.empty()) {
        kind = QStringLiteral("Kind: ") + RowTriage::kindText(facts_);
    }
    // What the catalogue says of the name; protected is the program's own
    // finding, asked only for the one stream shown.
    const QString known =
        RowTriage::knownText(name, !platform::protectedStreamReasonOf(owner, name).empty());
    if (!known.isEmpty()) {
        // The known text's line breaks become spaces, so it fits the one-line label.
        kind += QStringLiteral(";") + QString(known).replace(u'\n', u' ');
    }
    setElided(lblKind_, kind);

    QString mark;
    if (facts_.isMark()) {
        const ZoneMark& m = *facts_.zone;
        mark = QStringLiteral("Download mark: %1 (ZoneId %2)")
                   .arg(QString::fromStdString(m.zoneName))
                   .arg(m.zoneId);
        if (!m.hostUrl.empty()) {
            mark += QStringLiteral("; from ") + QString::fromStdString(m.hostUrl);
        }
        if (!m.referrerUrl.empty()) {
            mark += QStringLiteral("; page ") + QString::fromStdString(m.referrerUrl);
        }
        // ZoneId, HostUrl and ReferrerUrl are already shown above, so only the other fields of the
        // mark are added, each as "; key=value".
        for (const auto& [key, value] : m.fields) {
            if (key != "ZoneId" && key != "HostUrl" && key != "ReferrerUrl") {
                mark += QStringLiteral("; ") + QString::fromStdString(key) + u'=' +
                        QString::fromStdString(value);
            }
        }
    } else if (facts_.zone) {
        mark =
            QStringLiteral("Not a download mark: ") + QString::fromStdString(facts_.zone->problem);
    }
    setElided(lblMark_, mark);
    // The button is shown only for a binary stream that was examined without error.
    btnHex_->setVisible(facts_.error.empty() && isBinary(facts_));
}

// Each line has an 8-digit hex offset, two spaces, 16 bytes as "xx ", an extra space after the
// eighth, and " |ascii|"; 20 bytes give lines at 00000000 and 00000010, the second padded with
// three spaces for each of its 12 missing bytes, and an empty input gives an empty string.
QString TStreamKindHeader::HexDump(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(qsizetype(bytes.size() / 16 + 1) * 78);
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        out += QStringLiteral("%1  ").arg(qulonglong(line), 8, 16, QLatin1Char('0'));
        QString ascii;
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                out += QLatin1Char(digits[bytes[i] >> 4]);
                out += QLatin1Char(digits[bytes[i] & 15]);
                out += u' ';
                // Only printable ASCII from 0x20 to 0x7E is shown; every other byte shows as '.'.
                ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? QChar(bytes[i]) : QChar(u'.');
            } else {
                out += QStringLiteral("   ");
            }
            // The extra space follows the eighth position even when it is padding, so the ASCII
            // column stays aligned on a short last line.
            if (i == line + 7) {
                out += u' ';
            }
        }
        out += QStringLiteral(" |") + ascii + QStringLiteral("|\n");
    }
    return out;
}

void TStreamKindHeader::setHex(bool on) {
    if (on) {
        // The text, wrap mode and font are saved before they are replaced, so turning hex view off
        // can restore all three; at most HexByteCap bytes are read.
        savedText_ = memo_->toPlainText();
        std::vector<std::uint8_t> bytes;
        try {
            TFileADS(owner_).ReadStream(u":" + name_, bytes, std::int64_t(HexByteCap));
        } catch (...) {
            bytes.clear(); // unreadable: an empty dump, as the text view shows nothing
        }
        savedWrap_ = memo_->wordWrapMode();
        savedFont_ = memo_->font();
        memo_->setWordWrapMode(QTextOption::NoWrap);
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // QFont::pointSize is -1 for a font sized in pixels; the system fixed font's size is used
        // then, and otherwise the memo's point size is kept.
        fixed.setPointSize(savedFont_.pointSize() > 0 ? savedFont_.pointSize() : fixed.pointSize());
        memo_->setFont(fixed);
        memo_->setPlainText(HexDump(bytes));
    } else {
        // Turning the view off restores what was saved when it was turned on, then drops the saved
        // text.
        memo_->setFont(savedFont_);
        memo_->setWordWrapMode(savedWrap_);
        memo_->setPlainText(savedText_);
        savedText_.clear();
    }
}

} // namespace tarnwick
