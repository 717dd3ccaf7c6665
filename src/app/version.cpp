// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/app/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "tarnwick/version_number.h"

namespace tarnwick {

namespace {

// std::filesystem::path converts the UTF-16 text into its native form, so names outside ASCII
// reach the platform readers intact.
std::filesystem::path toPath(const QString& file) {
    return std::filesystem::path(file.toStdU16String());
}

// Qt's path of the running executable; every argument-free overload below goes through it.
QString runningExecutable() {
    return QCoreApplication::applicationFilePath();
}

} // namespace

QString BuildLetter(std::uint32_t build) {
    // Starts at "c", not "a"; a build ending in 0 has no letter.
    static constexpr char letters[] = " cdefghijk";
    // Only the last decimal digit counts: builds 1 and 41 both give "c", 49 gives "k", and 50
    // gives no letter.
    const std::uint32_t digit = build % 10;
    return digit == 0 ? QString() : QString(QChar(letters[digit]));
}

QString versionText(const platform::FileVersion& version) {
    return QString::number(version.major) + u'.' + QString::number(version.minor) +
           QString::number(version.release) + BuildLetter(version.build);
}

platform::FileVersion GetFileVersionNumbers(const QString& executable) {
    const QString beside = QFileInfo(executable).dir().filePath(QStringLiteral("version.exe"));
    // A missing version.exe, or one without a version resource, falls through to the executable
    // itself.
    if (QFileInfo::exists(beside)) {
        if (const auto version = platform::readFileVersion(toPath(beside))) {
            return *version;
        }
    }
    if (const auto version = platform::readFileVersion(toPath(executable))) {
        return *version;
    }
    // Neither file had a version resource, so the numbers compiled into this program are used.
    return builtVersion();
}

platform::FileVersion GetFileVersionNumbers() {
    return GetFileVersionNumbers(runningExecutable());
}

QString GetVersionText() {
    return versionText(GetFileVersionNumbers());
}

std::optional<QDateTime> GetBuildDate(const QString& executable) {
    const auto stamp = platform::readImageTimeStamp(toPath(executable));
    // Linkers asked for reproducible output may leave the stamp at 0.
    if (!stamp || *stamp == 0) {
        return std::nullopt;
    }
    // The stamp counts seconds since 1970 in UTC, so no local time zone enters here.
    return QDateTime::fromSecsSinceEpoch(qint64(*stamp), Qt::UTC);
}

QString buildDateText(const QDateTime& time, const QLocale& locale) {
    // The time is taken to UTC first, so the date shown is the UTC date whatever zone the
    // QDateTime carries.
    return locale.toString(time.toUTC().date(), QStringLiteral("MMMM d, yyyy"));
}

platform::FileVersion builtVersion() {
    return {TARNWICK_VERSION_MAJOR, TARNWICK_VERSION_MINOR, TARNWICK_VERSION_RELEASE,
            TARNWICK_VERSION_BUILD};
}

QDateTime builtTime() {
    return QDateTime::fromSecsSinceEpoch(qint64(TARNWICK_BUILD_TIME), Qt::UTC);
}

CaptionPieces captionPieces(const QString& executable) {
    // An unreadable or zero stamp falls back to the build time, so the caption always has a date.
    const QDateTime linked = GetBuildDate(executable).value_or(builtTime());
    return {versionText(GetFileVersionNumbers(executable)), buildDateText(linked)};
}

CaptionPieces captionPieces() {
    return captionPieces(runningExecutable());
}

} // namespace tarnwick
