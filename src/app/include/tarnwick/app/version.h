// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two computed pieces of the window caption: the version text and the
// build date. Nothing here fails: where a file carries no version or link
// time, the version and build time this program was built with stand in (the
// normal case on Linux, whose executables carry neither).

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <optional>

#include "tarnwick/platform/version_info.h"

namespace tarnwick {

// The letter for the build number's last decimal digit: none for 0, "c" for 1
// through "k" for 9.
QString BuildLetter(std::uint32_t build);

// Major, ".", minor and release with no separator, then the build letter:
// 1.2.3.41 gives "1.23c".
QString versionText(const platform::FileVersion& version);

// The version of "version.exe" in the executable's folder when that file has
// a version resource, else the executable's own, else builtVersion().
platform::FileVersion GetFileVersionNumbers(const QString& executable);
platform::FileVersion GetFileVersionNumbers(); // of the running executable

// versionText of GetFileVersionNumbers() for the running executable.
QString GetVersionText();

// The executable's link time, in UTC; nullopt when its header cannot be read
// or holds no time stamp.
std::optional<QDateTime> GetBuildDate(const QString& executable);

// "mmmm d, yyyy" of the time's UTC date: full month name in the locale, day
// without leading zero, four-digit year.
QString buildDateText(const QDateTime& time, const QLocale& locale = QLocale());

// What this program was built as (project version; build time, which honours
// SOURCE_DATE_EPOCH).
platform::FileVersion builtVersion();
QDateTime builtTime();

struct CaptionPieces {
    QString version;   // "1.23c"
    QString buildDate; // "March 3, 2011" in the user's locale
};

// The caption's pieces for an executable; without an argument, for the
// running one. The window writes "Tarnwick " + version + " (" + buildDate +
// ") - " and its notice.
CaptionPieces captionPieces(const QString& executable);
CaptionPieces captionPieces();

} // namespace tarnwick
