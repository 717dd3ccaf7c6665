// SPDX-License-Identifier: GPL-3.0-or-later
// The finder runs its events through the Qt event loop of the thread that owns
// it, so every search test needs an application object.
//
// The tests use Qt's own Unix event dispatcher rather than the GLib one the
// program gets by default: it keeps waiting after it delivered posted events,
// so a wait that relies on returning after each event hangs here instead of
// passing by luck.

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "search_tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_NO_GLIB", "1");
        app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QCoreApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
