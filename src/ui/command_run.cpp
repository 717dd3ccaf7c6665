// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/command_run.h"

#include <QEventLoop>
#include <QMetaObject>
#include <chrono>
#include <exception>
#include <thread>

namespace tarnwick {

void runInBackground(const std::function<void()>& work) {
    QEventLoop loop;
    std::exception_ptr escaped;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            escaped = std::current_exception();
        }
        done = true;
        // Posted, so it is safe from this thread; it runs once the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // A quit posted by a quick worker is still delivered: exec processes it.
    // Once the application quits, every nested exec returns at once; the
    // worker, stopped by the close query, is then waited for without spinning.
    while (!done) {
        loop.exec();
        if (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    worker.join();
    if (escaped) {
        std::rethrow_exception(escaped);
    }
}

} // namespace tarnwick
