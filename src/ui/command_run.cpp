#include "tarnwick/ui/command_run.h"

#include <QEventLoop>
#include <QMetaObject>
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
    while (!done) {
        loop.exec();
    }
    worker.join();
    if (escaped) {
        std::rethrow_exception(escaped);
    }
}

} // namespace tarnwick
