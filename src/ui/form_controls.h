// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small controls of the main window that Qt has no exact match for: a filled
// shape, a bevel drawn as one line along its top edge, and a label that
// reports clicks (the help link and its image).

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QWidget>

namespace tarnwick {

// A rectangle outlined with pen and filled with brush.
class TShape : public QWidget {
public:
    TShape(QWidget* parent, QColor pen, QColor brush);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor pen_;
    QColor brush_;
};

// A lowered line along the top edge, in the palette's shadow and light colours.
class TBevelTopLine : public QWidget {
public:
    explicit TBevelTopLine(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit TClickLabel(QWidget* parent);

signals:
    // Left button pressed and released over the label.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};

} // namespace tarnwick

namespace tarnwick {

// A check box whose caption wraps onto further lines within its width.
class TWrapCheckBox : public QCheckBox {
public:
    TWrapCheckBox(const QString& text, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarnwick

namespace tarnwick {

// One line of text that never asks for more room than it has: a long text is
// elided in the middle, so that the drive and the file name stay in view, and
// the whole text stands in the tooltip. Its size hints do not depend on the
// text, so a long path cannot widen the window that holds it.
class TElidedText : public QWidget {
public:
    explicit TElidedText(QWidget* parent);

    QString text() const { return text_; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// A tooltip that shows text exactly, whatever markup it looks like.
QString PlainToolTip(const QString& text);

} // namespace tarnwick
