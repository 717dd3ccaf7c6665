// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/app/state_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tarnwick {

namespace {

bool sameFolder(const QString& a, const QString& b) {
    const QString left = QFileInfo(a).canonicalFilePath();
    return !left.isEmpty() && left == QFileInfo(b).canonicalFilePath();
}

} // namespace

QString stateFolder(const QString& executableDir, const QString& buildDir) {
    // A build-tree run keeps its files where the developer looks for them.
    if (sameFolder(executableDir, buildDir))
        return executableDir;
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is invalid and is ignored, as the XDG rules say.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("tarnwick"));
}

QString stateFolder() {
    return stateFolder(QCoreApplication::applicationDirPath(),
                       QStringLiteral(TARNWICK_BUILD_BIN_DIR));
}

} // namespace tarnwick
