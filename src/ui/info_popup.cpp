// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/info_popup.h"

#include <QEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "tarnwick/ui/dialogs.h"

namespace tarnwick {

namespace {

// The grey outline that frames the whole pop-up.
class RectangleShape : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QColor(160, 160, 164)); // medium grey
        painter.setBrush(Qt::white);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

QStringList adsInfoLines() {
    return {
        QStringLiteral(
            "Alternate Data Streams (ADS) are pieces of info hidden as metadata on files on NTFS "
            "drives. They are not visible in Explorer and the size they take up is not reported by "
            "Windows. Recent browser hijackers started using ADS to hide their files, and very few "
            "anti-malware scanners detect this. Use Tarnwick to find and remove these streams."),
        QString(),
        QStringLiteral("Note: this application can also display legitimate ADS streams. Don't "
                       "delete streams if you are not completely sure they are malicious!"),
    };
}

TADSInfoPopUp::TADSInfoPopUp(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("ADSInfoPopUp"));
    setAttribute(Qt::WA_DeleteOnClose); // FormClose: every close frees the pop-up
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);
    resize(505, 138);

    Shape1 = new RectangleShape(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(0, 0, ShapeWidth, ShapeHeight);

    MemoADSInfo = new QPlainTextEdit(this);
    MemoADSInfo->setObjectName(QStringLiteral("MemoADSInfo"));
    MemoADSInfo->setGeometry(8, 8, 489, 105);
    MemoADSInfo->setFrameShape(QFrame::NoFrame);
    MemoADSInfo->setReadOnly(true);
    // The pop-up grows to its text instead; a scroll bar would narrow the
    // text and wrap it onto yet another line.
    MemoADSInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoADSInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoADSInfo->setPlainText(adsInfoLines().join(QLatin1Char('\n')));

    FormCreate();
}

int TADSInfoPopUp::textHeight() const {
    // Laid out as the memo lays out its blocks: each wrapped at the memo's
    // width less the document's margins.
    const QTextDocument* document = MemoADSInfo->document();
    const qreal margin = document->documentMargin();
    const qreal width = std::max<qreal>(1, MemoADSInfo->width() - 2 * margin);
    qreal height = 2 * margin;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), MemoADSInfo->font());
        layout.setTextOption(document->defaultTextOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
    }
    return int(std::ceil(height)) + 1; // the memo keeps one pixel below the last line
}

void TADSInfoPopUp::FormCreate() {
    ApplyMessageFont(this);
    MemoADSInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A desktop font wider than the designed one wraps the text onto more
    // lines; the pop-up grows so that the last one is not cut off.
    const int extra = std::max(0, textHeight() - MemoADSInfo->height());
    MemoADSInfo->resize(MemoADSInfo->width(), MemoADSInfo->height() + extra);
    Shape1->resize(Shape1->width(), Shape1->height() + extra);
    resize(Shape1->size());
}

void TADSInfoPopUp::FormDeactivate() {
    close();
}

void TADSInfoPopUp::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only a loss counts: the change that makes the pop-up active must not
    // close it.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        FormDeactivate();
}

QPoint adsInfoPopUpPosition(const QRect& windowFrame, int groupTop, int listTop, int groupHeight,
                            QSize popUpSize) {
    // Integer division truncates toward zero, also when the window is smaller
    // than the pop-up.
    const int left = windowFrame.left() + (windowFrame.width() - popUpSize.width()) / 2;
    const int top = windowFrame.top() + groupTop + listTop + (groupHeight - popUpSize.height()) / 2;
    return {left, top};
}

TADSInfoPopUp* ShowADSInfoPopUp(QWidget* window, const QWidget* group, const QWidget* list) {
    auto* popUp = new TADSInfoPopUp(window);
    // Offsets inside the client area: the caption bar and borders are not
    // added, only the window's outer position.
    const int groupTop = group != nullptr ? group->mapTo(window, QPoint()).y() : 0;
    const int listTop = group != nullptr && list != nullptr ? list->mapTo(group, QPoint()).y() : 0;
    const int groupHeight = group != nullptr ? group->height() : 0;
    const QRect frame = window != nullptr ? window->frameGeometry() : QRect();
    popUp->move(adsInfoPopUpPosition(frame, groupTop, listTop, groupHeight, popUp->size()));
    popUp->show();
    popUp->raise();
    popUp->activateWindow();
    return popUp;
}

} // namespace tarnwick
