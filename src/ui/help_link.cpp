// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/help_link.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include <utility>

namespace tarnwick {

namespace {

// The opener lives for the whole process and is built on first use. It stays empty until
// setUrlOpener installs one.
UrlOpener& installedOpener() {
    static UrlOpener opener;
    return opener;
}

} // namespace

QString FindHelpPage(const QString& executableDir) {
    const QDir bin(executableDir);
    // The installed page, found relative to the executable's folder, is tried before the
    // source-tree page.
    const QString candidates[] = {
        bin.filePath(QStringLiteral("../" TARNWICK_INSTALL_DOC_DIR "/index.html")),
        // A build-tree run; this path is absent on machines the program was
        // installed on, which the first candidate serves.
        QStringLiteral(TARNWICK_SOURCE_DOC_DIR "/index.html"),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo page(candidate);
        // Only a regular file counts. The canonical path resolves the "../" and any links.
        if (page.isFile())
            return page.canonicalFilePath();
    }
    return {};
}

bool OpenHelpPage() {
    const QString page = FindHelpPage(QCoreApplication::applicationDirPath());
    if (page.isEmpty())
        return false;
    const QUrl url = QUrl::fromLocalFile(page);
    const UrlOpener& opener = installedOpener();
    // With no opener installed, the system's handler opens the URL.
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

UrlOpener setUrlOpener(UrlOpener opener) {
    // Installs the new opener and hands back the old one, so a test can restore it afterwards.
    return std::exchange(installedOpener(), std::move(opener));
}

} // namespace tarnwick
