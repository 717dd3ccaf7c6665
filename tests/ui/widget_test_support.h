// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for widget tests on Qt's offscreen platform.

#include <cstdlib>
#include <functional>
#include <ostream>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace tarnwick::uitest {

// The one application object of the test program, made on first use.
inline QApplication& application() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

// Delivers a mouse event straight to the widget, at a point in its own
// coordinates (which may lie outside it, as under a mouse capture).
inline void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos,
                      Qt::MouseButton button = Qt::NoButton,
                      Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(QPointF(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void moveMouse(QWidget* widget, QPoint pos, Qt::MouseButtons held = Qt::NoButton) {
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, held);
}
inline void pressLeft(QWidget* widget, QPoint pos) {
    sendMouse(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}
inline void releaseLeft(QWidget* widget, QPoint pos) {
    sendMouse(widget, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}

// Runs action on the modal dialog as soon as the dialog's own event loop
// runs it. Call before the call that shows the dialog.
inline void whenModal(std::function<void(QWidget*)> action, int attempts = 10000) {
    QTimer::singleShot(0, QCoreApplication::instance(), [action, attempts] {
        if (QWidget* modal = QApplication::activeModalWidget())
            action(modal);
        else if (attempts > 0)
            whenModal(action, attempts - 1);
    });
}

} // namespace tarnwick::uitest

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
