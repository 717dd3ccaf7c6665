// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyboard_access.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QWidget>

namespace tarnwick {

namespace {

// Drawn over the control, so the control's own painting stays as it is.
class FocusCue final : public QWidget {
public:
    // Hidden until its control gains focus; it lets mouse events through to the control and never
    // takes focus itself, so it cannot steal the focus it marks.
    explicit FocusCue(QWidget* control) : QWidget(control) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    // Draws the style's focus rectangle over the cue's whole area, which the filter keeps equal to
    // the control's rect.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect();
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
};

// An event filter parented to its control, so it is destroyed with the control.
class KeyboardClick final : public QObject {
public:
    KeyboardClick(QWidget* control, std::function<void()> click)
        : QObject(control), control_(control), cue_(new FocusCue(control)),
          click_(std::move(click)) {}

protected:
    // Space, Return and Enter run the click and are consumed; other keys and every focus or resize
    // event still reach the control.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != control_) {
            return false;
        }
        switch (event->type()) {
        case QEvent::KeyPress:
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Space:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                click_();
                return true;
            default:
                return false;
            }
        // Raised so that the cue sits above any child the control has.
        case QEvent::FocusIn:
            cue_->setGeometry(control_->rect());
            cue_->raise();
            cue_->show();
            return false;
        case QEvent::FocusOut:
            cue_->hide();
            return false;
        // Keeps the cue covering the control as the control changes size.
        case QEvent::Resize:
            cue_->setGeometry(control_->rect());
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* control_;
    FocusCue* cue_;
    std::function<void()> click_;
};

} // namespace

void makeKeyboardClickable(QWidget* control, std::function<void()> click) {
    // StrongFocus lets Tab and a mouse click give the control focus; without focus it would never
    // receive the keys.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new KeyboardClick(control, std::move(click)));
}

} // namespace tarnwick
