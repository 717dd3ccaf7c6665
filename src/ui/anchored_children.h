// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps child widgets where their anchors say when their parent is resized:
// an edge anchored to the parent's edge keeps its distance to it. A child
// anchored left and right stretches; one anchored right only moves along.
// Positions are computed from the design geometry, never from the current
// one, so rounding cannot creep in over many resizes.

#include <vector>

#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

namespace tarnwick {

enum Anchor : unsigned {
    AnchorLeft = 1,
    AnchorTop = 2,
    AnchorRight = 4,
    AnchorBottom = 8,
    AnchorLeftTop = AnchorLeft | AnchorTop,
    AnchorAll = AnchorLeft | AnchorTop | AnchorRight | AnchorBottom,
};

class AnchoredChildren : public QObject {
public:
    // parent: the container whose resizes are followed; designSize: its size
    // at design time, against which the children's geometries are given.
    AnchoredChildren(QWidget* parent, QSize designSize);

    // Places the child at its design geometry and keeps it anchored.
    void add(QWidget* child, QRect design, unsigned anchors = AnchorLeftTop);
    // Places every child for the parent's current size.
    void apply();
    // Widens a child to the width it asks for (a label whose text is wider in
    // the font in use than in the designed one); never narrows it.
    void growToContents(QWidget* child);

    // A child's geometry for a parent of the given size.
    static QRect place(QRect design, unsigned anchors, QSize designSize, QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Child {
        QWidget* widget;
        QRect design;
        unsigned anchors;
    };
    QWidget* parent_;
    QSize designSize_;
    std::vector<Child> children_;
};

} // namespace tarnwick
