// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/app/state_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarnwick {
namespace {

// Sets an environment variable for one scope, then puts the old value back.
class ScopedEnv {
public:
    // Records whether the variable was set and its old value before changing it. A null value
    // unsets the variable, which is not the same as setting it to an empty string.
    ScopedEnv(const char* name, const char* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Restores according to the recorded flag, so a variable that was unset beforehand is unset
    // again rather than left empty.
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // Copying is deleted, so only one object can restore a given variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The cases require stateFolder to return the executable's folder only when it exists and is the
// build tree, given as it is, even with a trailing "/.". Otherwise it returns
// $XDG_STATE_HOME/tarnwick when that is absolute, and ~/.local/state/tarnwick when it is unset,
// empty or relative.
TEST(StateFolder, BesideTheProgramOnlyInItsBuildTreeElseTheXdgStateFolder) {
    QTemporaryDir home, build, state;
    ASSERT_TRUE(home.isValid() && build.isValid() && state.isValid());
    // HOME points into a temporary folder, so the fallback path is known in advance and lies
    // outside the real home.
    const ScopedEnv homeEnv("HOME", home.path().toLocal8Bit().constData());
    const QString installed = QStringLiteral("/usr/bin");
    const QString fallback = QDir(home.path()).filePath(QStringLiteral(".local/state/tarnwick"));
    const QByteArray stateHome = state.path().toLocal8Bit();
    const struct {
        const char* xdgStateHome; // nullptr: unset
        QString executableDir;
        QString folder;
    } cases[] = {
        {stateHome.constData(), build.path(), build.path()},
        {stateHome.constData(), build.path() + QStringLiteral("/."), build.path() + "/."},
        {stateHome.constData(), installed, QDir(state.path()).filePath("tarnwick")},
        {nullptr, installed, fallback},
        {"", installed, fallback},
        {"relative/state", installed, fallback},
        // A folder that does not exist is never the build tree.
        {nullptr, build.path() + QStringLiteral("/gone"), fallback},
    };
    for (const auto& c : cases) {
        // Each case sets or unsets XDG_STATE_HOME for its own iteration only; the guard restores
        // the old value before the next case.
        const ScopedEnv xdg("XDG_STATE_HOME", c.xdgStateHome);
        EXPECT_EQ(stateFolder(c.executableDir, build.path()), c.folder)
            << (c.xdgStateHome ? c.xdgStateHome : "(unset)") << " "
            << c.executableDir.toStdString();
    }
    // stateFolder must only return the name; the fallback folder is never created by it.
    EXPECT_FALSE(QFile::exists(fallback)) << "the folder is only named, not made";
}

} // namespace
} // namespace tarnwick
