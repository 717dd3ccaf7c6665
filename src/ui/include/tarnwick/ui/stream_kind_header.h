// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The viewer's line above the text: what the stream is (kind, MIME type,
// description), its decoded download mark where it has one, and a Hex button
// for binary content that shows the stream's first bytes as a hex dump in the
// viewer's memo instead of the text. Labels are plain text: names and URLs
// come from the examined volume and may look like markup.

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QTextOption>
#include <QWidget>
#include <cstdint>
#include <span>
#include <string>

#include "tarnwick/engine/stream_facts.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarnwick {

class TStreamKindHeader : public QWidget {
public:
    // How much of a stream the hex view shows.
    static constexpr std::uint64_t HexByteCap = 64 * 1024;

    TStreamKindHeader(QWidget* parent, QPlainTextEdit* memo);

    // Reads the stream's head and shows what it is; leaves hex view. Call
    // before the memo is filled with the stream's text.
    void showStream(const std::u16string& owner, const std::u16string& name);

    QLabel* kindLabel() const { return lblKind_; }
    QLabel* markLabel() const { return lblMark_; }
    QPushButton* hexButton() const { return btnHex_; }
    const StreamFacts& facts() const { return facts_; }

    // "00000000  4d 5a 90 00 ...  |MZ..|", 16 bytes a line.
    static QString HexDump(std::span<const std::uint8_t> bytes);

private:
    void setHex(bool on);

    QPlainTextEdit* memo_;
    QLabel* lblKind_;
    QLabel* lblMark_;
    QPushButton* btnHex_;
    StreamFacts facts_;
    std::u16string owner_, name_;
    QString savedText_; // the text view while the hex view is shown
    QFont savedFont_;
    QTextOption::WrapMode savedWrap_ = QTextOption::WrapAtWordBoundaryOrAnywhere;
};

} // namespace tarnwick
