// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <vector>

#include "anchored_children.h"
#include "form_controls.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/text_forms.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/ui/stream_kind_header.h"
#include "tarnwick/ui/stream_viewer.h"

#include "tarnwick/ui/record_facts_block.h"

namespace tarnwick {

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, QRect rect) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(rect);
    // Names come from the volume; "<b>" in one is two letters, not markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect rect) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(rect);
    return button;
}

// Wrapping at word boundaries costs time quadratic in the length of a word
// (a MiB of base64 takes most of a minute); such text wraps anywhere.
bool hasLongWord(const QString& text) {
    constexpr qsizetype longWord = 4096;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longWord) {
            return true;
        }
    }
    return false;
}

void setLabel(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

// A name from the volume as one visible line: control characters and line
// breaks come quoted as the command line quotes them.
QString visibleName(const std::u16string& name) {
    return QString::fromStdString(quotedIfInvisible(name));
}

// The label shows as much of text as fits its width; the whole text stands
// in the tooltip when it does not fit.
void setElidedLabel(QLabel* label, const QString& text) {
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width());
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : PlainToolTip(text));
}

} // namespace

StreamText ReadStreamText(const std::u16string& filePath, const std::u16string& streamSuffix,
                          std::uint64_t cap) {
    StreamText result;
    std::vector<std::uint8_t> bytes;
    try {
        // One byte past the cap tells whether the stream goes on.
        TFileADS(filePath).ReadStreamChunks(
            streamSuffix,
            [&](std::span<const std::uint8_t> chunk) {
                const auto nul = std::find(chunk.begin(), chunk.end(), std::uint8_t(0));
                bytes.insert(bytes.end(), chunk.begin(), nul);
                if (nul != chunk.end()) {
                    return false; // nothing after a NUL is shown
                }
                if (bytes.size() > cap) {
                    bytes.resize(std::size_t(cap));
                    result.cut = true;
                    return false;
                }
                return true;
            },
            cap + 1);
    } catch (...) {
        return {}; // unreadable: an empty view, as for a stream that cannot be opened
    }
    result.text = QString::fromStdU16String(platform::decodeWindows1252(bytes));
    return result;
}

TStreamViewer::TStreamViewer(CommandHost& host, QWidget* resultsGroup)
    : QFrame(resultsGroup), host_(host) {
    setObjectName(QStringLiteral("pnlViewADSContents"));
    setFrameShape(QFrame::NoFrame);
    // It covers the list, its buttons and the link, and follows the group's
    // size, so nothing beneath it can be clicked while it is open.
    setAutoFillBackground(true);
    setGeometry(placeInGroup(resultsGroup->size()));
    resultsGroup->installEventFilter(this);
    auto* anchors = new AnchoredChildren(this, DesignSize);

    MemoADS = new QPlainTextEdit(this);
    MemoADS->setObjectName(QStringLiteral("MemoADS"));
    // The line saying what the stream is sits above the text.
    anchors->add(MemoADS, {8, 40, 665, 161}, AnchorAll);
    MemoADS->setReadOnly(true);
    MemoADS->setTabChangesFocus(true);
    MemoADS->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoADS->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoADS->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    kindHeader_ = new TStreamKindHeader(this, MemoADS);
    anchors->add(kindHeader_, {8, 4, 665, 32}, AnchorLeftTop | AnchorRight);

    // Item and name take the width; a long one is elided with the whole in
    // the tooltip. The buttons keep to the bottom right corner.
    lblItem = makeLabel(this, "lblItem", {8, 208, 665, 13});
    lblADSName = makeLabel(this, "lblADSName", {8, 224, 665, 13});
    lblADSSize = makeLabel(this, "lblADSSize", {8, 240, 49, 13});
    anchors->add(lblItem, {8, 208, 665, 13}, AnchorLeft | AnchorRight | AnchorBottom);
    anchors->add(lblADSName, {8, 224, 665, 13}, AnchorLeft | AnchorRight | AnchorBottom);
    anchors->add(lblADSSize, {8, 240, 49, 13}, AnchorLeft | AnchorBottom);
    itemText_ = QStringLiteral("Item: ");
    nameText_ = QStringLiteral("ADS Name: ");
    setElidedLabel(lblItem, itemText_);
    setElidedLabel(lblADSName, nameText_);
    setLabel(lblADSSize, QStringLiteral("ADS Size: "));
    // The file record's facts: two small lines under the labels, beside the buttons.
    factsBlock_ = new TRecordFactsBlock(this);
    anchors->add(factsBlock_, {8, 255, 360, 26}, AnchorLeft | AnchorBottom);

    btnCopyADS = makeButton(this, "btnCopyADS", QStringLiteral("Copy"), {376, 256, 75, 25});
    btnSaveADStoDisk = makeButton(this, "btnSaveADStoDisk", QStringLiteral("Save to disk..."),
                                  {456, 256, 113, 25});
    btnBack = makeButton(this, "btnBack", QStringLiteral("Back"), {584, 256, 91, 25});
    for (QPushButton* b : {btnCopyADS, btnSaveADStoDisk, btnBack}) {
        anchors->add(b, b->geometry(), AnchorRight | AnchorBottom);
    }
    connect(btnCopyADS, &QPushButton::clicked, this, [this] { btnCopyADSClick(); });
    connect(btnSaveADStoDisk, &QPushButton::clicked, this, [this] { btnSaveADStoDiskClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });

    hide();
}

void TStreamViewer::miViewClick() {
    const ResultsModel& model = *host_.model;
    const int selected = host_.selectedRow ? host_.selectedRow() : -1;
    if (selected < 0 || selected >= model.rowCount()) {
        return;
    }
    MemoADS->clear();
    viewed_ = model.row(selected);
    hasViewed_ = true;
    kindHeader_->showStream(TFileADS::StreamOwnerPath(viewed_.file), viewed_.stream);

    const StreamText content =
        ReadStreamText(TFileADS::StreamOwnerPath(viewed_.file), u":" + viewed_.stream);
    if (!content.text.isEmpty()) {
        // The memo's own line break ends the text; CR LF inside it is one break.
        QString text = content.text;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        MemoADS->setWordWrapMode(hasLongWord(text) ? QTextOption::WrapAnywhere
                                                   : QTextOption::WrapAtWordBoundaryOrAnywhere);
        MemoADS->setPlainText(text + u'\n');
    }

    QString size = QStringLiteral("ADS Size: ") + model.sizeText(selected);
    if (content.cut) {
        size += QStringLiteral(" (only the first %1 bytes are shown)").arg(ViewerByteCap);
    }
    itemText_ = QStringLiteral("Item: ") + visibleName(viewed_.file);
    nameText_ = QStringLiteral("ADS Name: ") + visibleName(viewed_.stream);
    setElidedLabel(lblItem, itemText_);
    setElidedLabel(lblADSName, nameText_);
    setLabel(lblADSSize, size);
    factsBlock_->showStream(TFileADS::StreamOwnerPath(viewed_.file), viewed_.stream);

    setGeometry(placeInGroup(parentWidget()->size()));
    raise();
    if (QWidget* focused = QApplication::focusWidget(); !isAncestorOf(focused)) {
        focusBefore_ = focused;
    }
    show();
    MemoADS->setFocus();
}

QRect TStreamViewer::placeInGroup(QSize group) {
    return AnchoredChildren::place({8, 16, DesignSize.width(), DesignSize.height()}, AnchorAll,
                                   DesignSize + QSize(16, 24), group);
}

bool TStreamViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(placeInGroup(parentWidget()->size()));
    }
    return QFrame::eventFilter(watched, event);
}

void TStreamViewer::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    setElidedLabel(lblItem, itemText_);
    setElidedLabel(lblADSName, nameText_);
}

bool TStreamViewer::focusNextPrevChild(bool next) {
    // While open, Tab goes round the viewer's own controls: the list beneath
    // is out of reach as it is for the mouse.
    QWidget* from = QApplication::focusWidget();
    if (isVisible() && from != nullptr && isAncestorOf(from)) {
        for (QWidget* w = from;;) {
            w = next ? w->nextInFocusChain() : w->previousInFocusChain();
            if (w == from) {
                break;
            }
            if (isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus) != 0) {
                w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
    }
    return QFrame::focusNextPrevChild(next);
}

void TStreamViewer::keyPressEvent(QKeyEvent* event) {
    // Esc leaves the viewer as Back does.
    if (event->key() == Qt::Key_Escape && isVisible()) {
        btnBackClick();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TStreamViewer::btnBackClick() {
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    // The keyboard goes back to where it was when the viewer opened.
    if (hadFocus && focusBefore_ != nullptr) {
        focusBefore_->setFocus();
    }
}

QString TStreamViewer::memoText() const {
    QStringList lines;
    for (QTextBlock block = MemoADS->document()->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    return MemoADS->document()->isEmpty() ? QString() : lines.join(u'\n');
}

void TStreamViewer::btnCopyADSClick() {
    QGuiApplication::clipboard()->setText(memoText());
}

void TStreamViewer::btnSaveADStoDiskClick() {
    if (hasViewed_) {
        SaveRowToDisk(host_, viewed_);
    }
}

} // namespace tarnwick
