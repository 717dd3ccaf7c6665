// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stream viewer: the content of one stream as text, with its file, name
// and size, on a panel laid over the results list; Copy, "Save to disk..."
// and Back. Names are shown as plain text whatever they hold.

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

#include "tarnwick/ui/results_model.h"
#include "tarnwick/ui/stream_commands.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarnwick {

// How much of a stream the viewer reads and shows. A memo lays out its text
// on the window's thread: 16 MiB of short lines took 7 s, one 16 MiB line far
// longer; 1 MiB stays near a second at worst, more than anyone reads on
// screen (the whole stream can be saved to disk).
inline constexpr std::uint64_t ViewerByteCap = 1u << 20;

struct StreamText {
    QString text;     // one character per byte, up to the first NUL
    bool cut = false; // the stream goes on past the cap without a NUL
};

// The stream filePath + streamSuffix decoded one character per byte
// (Windows-1252), up to its first NUL and at most cap bytes. Empty when the
// stream cannot be opened or read.
StreamText ReadStreamText(const std::u16string& filePath, const std::u16string& streamSuffix,
                          std::uint64_t cap = ViewerByteCap);

// The stream viewer: a hidden panel inside the results group until it is
// opened over the list. It wires its own Copy, "Save to disk..." and
// Back buttons.
class TStreamKindHeader;
class TRecordFactsBlock;

class TStreamViewer : public QFrame {
public:
    TStreamViewer(CommandHost& host, QWidget* resultsGroup);
    // "&View ADS Contents", the view button and a double-click: shows the
    // selected row's stream; does nothing when no row is selected.
    void miViewClick();
    // Hides the panel; it keeps its place and text.
    void btnBackClick();

    // Puts the memo's text on the clipboard.
    void btnCopyADSClick();
    // Saves the stream on show, also when its row has left the list since.
    void btnSaveADStoDiskClick();

    QPlainTextEdit* memoADS() const { return MemoADS; }
    QLabel* itemLabel() const { return lblItem; }
    QLabel* nameLabel() const { return lblADSName; }
    QLabel* sizeLabel() const { return lblADSSize; }
    QPushButton* copyButton() const { return btnCopyADS; }
    QPushButton* saveButton() const { return btnSaveADStoDisk; }
    QPushButton* backButton() const { return btnBack; }
    // Kind, download mark and hex view above the text.
    TStreamKindHeader* kindHeader() const { return kindHeader_; }
    // The file record's facts, under the labels.
    TRecordFactsBlock* factsBlock() const { return factsBlock_; }

    // The memo's text as the clipboard receives it: lines joined by "\n".
    QString memoText() const;

    // The viewer's size at design, where the results group is 697 x 305; it
    // fills the group but for its caption and margins at any size.
    static constexpr QSize DesignSize{681, 281};
    static QRect placeInGroup(QSize group);

protected:
    // Esc leaves the viewer as Back does.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    CommandHost& host_;
    QPlainTextEdit* MemoADS;
    QLabel* lblItem;
    QLabel* lblADSName;
    QLabel* lblADSSize;
    QPushButton* btnCopyADS;
    QPushButton* btnSaveADStoDisk;
    QPushButton* btnBack;
    TStreamKindHeader* kindHeader_;
    TRecordFactsBlock* factsBlock_;
    ResultRow viewed_;
    bool hasViewed_ = false;
    QString itemText_, nameText_; // the labels' whole texts
    QPointer<QWidget> focusBefore_;
};

} // namespace tarnwick
