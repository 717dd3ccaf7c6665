// SPDX-License-Identifier: GPL-3.0-or-later
// Widgets, the finder's events and the scanner all need an application object
// with an event loop; the tests of every layer above the engine share this one.

#include <QApplication>
#include <gtest/gtest.h>

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) {
            return; // another environment made one already
        }
        static int argc = 1;
        static char name[] = "tarnwick_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

} // namespace
