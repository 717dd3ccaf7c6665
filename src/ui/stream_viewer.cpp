// SPDX-License-Identifier: GPL-3.0-or-later
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <algorithm>
#include <vector>

#include "tarnwick/engine/ads.h"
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
    setGeometry(-520, 208, 681, 281);
    setAutoFillBackground(true); // it covers the list, its buttons and the link

    MemoADS = new QPlainTextEdit(this);
    MemoADS->setObjectName(QStringLiteral("MemoADS"));
    // The line saying what the stream is sits above the text.
    MemoADS->setGeometry(8, 40, 665, 161);
    MemoADS->setReadOnly(true);
    MemoADS->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoADS->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoADS->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    kindHeader_ = new TStreamKindHeader(this, MemoADS);
    kindHeader_->move(8, 4);

    lblItem = makeLabel(this, "lblItem", {8, 208, 32, 13});
    lblADSName = makeLabel(this, "lblADSName", {8, 224, 57, 13});
    lblADSSize = makeLabel(this, "lblADSSize", {8, 240, 49, 13});
    setLabel(lblItem, QStringLiteral("Item: "));
    setLabel(lblADSName, QStringLiteral("ADS Name: "));
    setLabel(lblADSSize, QStringLiteral("ADS Size: "));
    factsBlock_ = new TRecordFactsBlock(this);
    factsBlock_->move(8, 255);

    btnCopyADS = makeButton(this, "btnCopyADS", QStringLiteral("Copy"), {376, 256, 75, 25});
    btnSaveADStoDisk = makeButton(this, "btnSaveADStoDisk", QStringLiteral("Save to disk..."),
                                  {456, 256, 113, 25});
    btnBack = makeButton(this, "btnBack", QStringLiteral("Back"), {584, 256, 91, 25});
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
    setLabel(lblItem, QStringLiteral("Item: ") + QString::fromStdU16String(viewed_.file));
    setLabel(lblADSName, QStringLiteral("ADS Name: ") + QString::fromStdU16String(viewed_.stream));
    setLabel(lblADSSize, size);
    factsBlock_->showStream(TFileADS::StreamOwnerPath(viewed_.file), viewed_.stream);

    move(8, 16);
    raise();
    show();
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
    hide();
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
