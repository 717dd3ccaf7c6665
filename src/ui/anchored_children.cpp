// SPDX-License-Identifier: GPL-3.0-or-later
#include "anchored_children.h"

#include <algorithm>

#include <QEvent>
#include <QWidget>

namespace tarnwick {

// Parenting this object to the widget ties its lifetime to the widget, and the event filter lets
// it see the widget's resizes.
AnchoredChildren::AnchoredChildren(QWidget* parent, QSize designSize)
    : QObject(parent), parent_(parent), designSize_(designSize) {
    parent->installEventFilter(this);
}

// The child is placed for the parent's current size, so a child added after a resize still fits at
// once.
void AnchoredChildren::add(QWidget* child, QRect design, unsigned anchors) {
    children_.push_back({child, design, anchors});
    child->setGeometry(place(design, anchors, designSize_, parent_->size()));
}

void AnchoredChildren::apply() {
    for (const Child& c : children_)
        c.widget->setGeometry(place(c.design, c.anchors, designSize_, parent_->size()));
}

// The wider width is stored in the design rectangle, so later resizes keep it. Every entry for
// this widget is updated.
void AnchoredChildren::growToContents(QWidget* child) {
    for (Child& c : children_) {
        if (c.widget != child)
            continue;
        c.design.setWidth(std::max(c.design.width(), child->sizeHint().width()));
        child->setGeometry(place(c.design, c.anchors, designSize_, parent_->size()));
    }
}

// Worked example: design size 400x300 and parent 500x350 give dx 100 and dy 50. A rectangle at x
// 300, width 80, anchored right only, moves to x 400. Anchored both left and right, it widens to
// 180. Anchored left only, or on neither side, it is left as designed.
QRect AnchoredChildren::place(QRect design, unsigned anchors, QSize designSize, QSize size) {
    const int dx = size.width() - designSize.width();
    const int dy = size.height() - designSize.height();
    QRect r = design;
    if ((anchors & AnchorRight) != 0) {
        if ((anchors & AnchorLeft) != 0)
            r.setWidth(design.width() + dx);
        else
            r.moveLeft(design.left() + dx);
    }
    if ((anchors & AnchorBottom) != 0) {
        if ((anchors & AnchorTop) != 0)
            r.setHeight(design.height() + dy);
        else
            r.moveTop(design.top() + dy);
    }
    // A stretched control never turns inside out when the parent gets tiny.
    r.setWidth(std::max(r.width(), 0));
    r.setHeight(std::max(r.height(), 0));
    return r;
}

// Resizes of the parent trigger a re-layout, but the event is always passed on and never
// swallowed.
bool AnchoredChildren::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent_ && event->type() == QEvent::Resize)
        apply();
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwick
