// SPDX-License-Identifier: GPL-3.0-or-later
#include "form_controls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace tarnwick {

TShape::TShape(QWidget* parent, QColor pen, QColor brush)
    : QWidget(parent), pen_(pen), brush_(brush) {}

// Fills the whole widget with the brush, then outlines it with the pen. The rectangle is shrunk by
// one pixel on the right and bottom because a one-pixel outline of rect() reaches one pixel past
// its inclusive right and bottom edges, so it would be clipped away there.
void TShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), brush_);
    p.setPen(pen_);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TBevelTopLine::TBevelTopLine(QWidget* parent) : QWidget(parent) {}

// The Dark line on row 0 and the Light line on row 1 make a lowered groove, so the widget needs a
// height of at least 2 to show both.
void TBevelTopLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, 0, width() - 1, 0);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, 1, width() - 1, 1);
}

TClickLabel::TClickLabel(QWidget* parent) : QLabel(parent) {}

void TClickLabel::mousePressEvent(QMouseEvent* event) {
    // Only a left press arms the click. A press of any other button disarms it, so releasing the
    // left button after that emits nothing.
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs an armed press and a left release inside the label. Dragging off the label and
    // releasing there cancels the click.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    // The press is cleared whatever the outcome, and the signal comes only after the label has
    // handled the release itself.
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

} // namespace tarnwick

namespace tarnwick {

TWrapCheckBox::TWrapCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

// The style draws the box with an empty caption, so it paints only the indicator. The caption is
// then drawn here with word wrap inside the contents rectangle.
void TWrapCheckBox::paintEvent(QPaintEvent*) {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    QStylePainter p(this);
    p.drawControl(QStyle::CE_CheckBox, option);
    // The caption is put back before the contents rectangle is requested, since the style may size
    // that rectangle from the option's text.
    option.text = caption;
    const QRect textRect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame hugs the wrapped text's bounding box rather than the whole contents
        // area.
        focus.rect =
            p.boundingRect(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace tarnwick

namespace tarnwick {

TElidedText::TElidedText(QWidget* parent) : QWidget(parent) {
    // With an ignored horizontal policy, the layout may shrink the widget below its zero-width
    // hint, and the text is elided to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TElidedText::setText(const QString& text) {
    // Setting the same text again skips the tooltip rebuild and the repaint.
    if (text == text_) {
        return;
    }
    text_ = text;
    setToolTip(text.isEmpty() ? QString() : PlainToolTip(text));
    update();
}

QSize TElidedText::sizeHint() const {
    return {0, fontMetrics().height()};
}

QSize TElidedText::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void TElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Line breaks and other control characters in a name must not break the
    // one line; they show as blanks.
    QString line = text_;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    // Elides to the current width, keeping the text's start and end. A text that already fits is
    // shown whole.
    const QString shown = fontMetrics().elidedText(line, Qt::ElideMiddle, width());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

QString PlainToolTip(const QString& text) {
    // A tooltip that might be rich text is shown as rich text; escaped and
    // wrapped, it shows its characters as they are.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

} // namespace tarnwick
