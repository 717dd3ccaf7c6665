// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two events a search thread posts to its finder: run a synchronised
// handler, and "the body has ended".

#include <QEvent>

namespace tarnwick {

class TSearchThread;

struct ThreadEvent : QEvent {
    ThreadEvent(Type type, TSearchThread* sender) : QEvent(type), thread(sender) {}
    TSearchThread* thread;

    static Type synchronize();
    static Type finished();
};

} // namespace tarnwick
