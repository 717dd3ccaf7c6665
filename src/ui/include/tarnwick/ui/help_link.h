// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The help link: opens the program's own documentation, docs/index.html as
// installed with the program, in the system's handler for local files.
//
// Wiring in the main window (the click of PNGImageButton1):
//
//     void TfrmTarnwick::PNGImageButton1Click() { OpenHelpPage(); }
//
// Failures show nothing to the user; OpenHelpPage only returns false.

#include <functional>

#include <QString>
#include <QUrl>

namespace tarnwick {

// The installed page: <prefix>/share/doc/tarnwick/index.html beside the
// executable's <prefix>/bin; else the page in the source tree the program was
// built from, for runs from the build tree. Empty when neither exists.
QString FindHelpPage(const QString& executableDir);

// Opens the page as a file:// URL. False when the page is missing or the
// system had no handler for it.
bool OpenHelpPage();

// What opens a URL; QDesktopServices::openUrl unless replaced. Tests install
// their own to capture the URL instead of starting a browser. Returns the
// previous opener; an empty function restores the system's.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener setUrlOpener(UrlOpener opener);

} // namespace tarnwick
