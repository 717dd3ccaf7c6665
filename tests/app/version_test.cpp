// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/app/version.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "tarnwick/version_number.h"

namespace tarnwick {
namespace {

using platform::FileVersion;

// The letter follows the build number's last decimal digit. A 0 gives no letter and 1 to 9 give
// "c" to "k", so 11 gives "c", 19 gives "k" and 65535, ending in 5, gives "g".
TEST(Version, BuildLetterTable) {
    const struct {
        std::uint32_t build;
        const char* letter;
    } cases[] = {{0, ""},  {1, "c"},  {2, "d"},  {3, "e"}, {4, "f"},
                 {5, "g"}, {6, "h"},  {7, "i"},  {8, "j"}, {9, "k"},
                 {10, ""}, {11, "c"}, {19, "k"}, {20, ""}, {65535, "g"}};
    for (const auto& c : cases) {
        EXPECT_EQ(BuildLetter(c.build), QString::fromLatin1(c.letter)) << c.build;
    }
}

// versionText writes major, a dot, minor and release with nothing between them, then the build's
// letter. {2, 1, 10, 3} gives "2." + "1" + "10" + "e" = "2.110e", and build 40 adds no letter.
TEST(Version, TextJoinsMinorAndReleaseWithoutSeparator) {
    const struct {
        FileVersion version;
        const char* text;
    } cases[] = {
        {{1, 2, 3, 40}, "1.23"},
        {{1, 2, 3, 41}, "1.23c"},
        {{2, 1, 10, 3}, "2.110e"},
        {{10, 2, 0, 9}, "10.20k"},
        // The first release, 2.0.0, as its window's caption shows it (the
        // title label says "Tarnwick 2.0").
        {{2, 0, 0, 0}, "2.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(versionText(c.version), QString::fromLatin1(c.text)) << c.text;
    }
}

// The date is built from the UTC calendar day, with the locale's full month name followed by day
// and year in the same order in both locales. The instant lies late on the day the expected text
// names.
TEST(Version, DateIsTheUtcDateWithFullMonthName) {
    const QDateTime lateInUtcDay = QDateTime::fromSecsSinceEpoch(1299195000, Qt::UTC);
    const struct {
        QLocale locale;
        const char16_t* text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), u"March 3, 2011"},
        {QLocale(QLocale::German, QLocale::Germany), u"M\u00e4rz 3, 2011"},
    };
    // Each locale is checked twice: once as a UTC time and once as the same instant with a +14 h
    // offset.
    for (const auto& c : cases) {
        EXPECT_EQ(buildDateText(lateInUtcDay, c.locale), QString::fromUtf16(c.text));
        // The same instant held as local time in a zone already in the next day.
        EXPECT_EQ(buildDateText(lateInUtcDay.toOffsetFromUtc(14 * 3600), c.locale),
                  QString::fromUtf16(c.text));
    }
    // An instant exactly at midnight UTC must still count as that day.
    const QDateTime firstOfJanuary = QDateTime::fromSecsSinceEpoch(1704067200, Qt::UTC);
    EXPECT_EQ(buildDateText(firstOfJanuary, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("January 1, 2024"));
}

// builtVersion must be set, and its first three numbers must begin the project version string.
// builtTime must be a positive time held in UTC.
TEST(Version, BuiltVersionAndTimeAreSet) {
    EXPECT_NE(builtVersion(), FileVersion{});
    // The project's one number, as --version prints it.
    const FileVersion v = builtVersion();
    EXPECT_TRUE(
        QStringLiteral(TARNWICK_VERSION_STRING)
            .startsWith(QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.release)))
        << TARNWICK_VERSION_STRING;
    EXPECT_GT(builtTime().toSecsSinceEpoch(), 0);
    EXPECT_EQ(builtTime().timeSpec(), Qt::UTC);
}

#ifdef TARNWICK_PE_SAMPLE_DIR

// Path of a named sample in the folder fixed at build time; these tests compile only when that
// folder is defined.
QString sample(const char* name) {
    return QDir(QStringLiteral(TARNWICK_PE_SAMPLE_DIR)).filePath(QString::fromLatin1(name));
}

// A folder holding a program (a Windows sample or a file that is no Windows
// executable) and maybe a "version.exe" beside it.
TEST(Version, CaptionPiecesFromVersionExeOrTheProgramItself) {
    // The expected dates are English, so the default locale is fixed here and set back to the
    // system locale after the loop.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString builtDate = buildDateText(builtTime());
    const QString builtText = versionText(builtVersion());
    // Version: a version.exe beside the program that carries a version wins, then the program's
    // own version, then the built one. Date: taken from the program itself when it is a dated
    // executable, otherwise the build date. For example, program version_41.exe with
    // version_40.exe beside it gives "1.23" dated from the program.
    const struct {
        const char* program;    // sample name, or nullptr for a file that is no executable
        const char* versionExe; // sample name, "garbage", or nullptr for none
        QString version;
        QString date;
    } cases[] = {
        {nullptr, nullptr, builtText, builtDate},
        {nullptr, "version_41.exe", QStringLiteral("1.23c"), builtDate},
        {nullptr, "version_40.exe", QStringLiteral("1.23"), builtDate},
        {nullptr, "no_version.exe", builtText, builtDate},
        {nullptr, "garbage", builtText, builtDate},
        {"version_41.exe", nullptr, QStringLiteral("1.23c"), QStringLiteral("March 3, 2011")},
        {"version_41.exe", "version_40.exe", QStringLiteral("1.23"),
         QStringLiteral("March 3, 2011")},
        {"no_version.exe", "garbage", builtText, QStringLiteral("March 3, 2011")},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // The program is always named tarnwick.exe, in a fresh folder per case, so that
        // version.exe is looked for beside it.
        const QString program = dir.filePath(QStringLiteral("tarnwick.exe"));
        if (c.program) {
            ASSERT_TRUE(QFile::copy(sample(c.program), program));
        } else {
            QFile file(program);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("\x7f"
                       "ELF, not a Windows executable");
        }
        const QString versionExe = dir.filePath(QStringLiteral("version.exe"));
        // "garbage" becomes 4096 'M' bytes, a file from which no version can be read.
        if (c.versionExe && QByteArray(c.versionExe) == "garbage") {
            QFile file(versionExe);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'M'));
        } else if (c.versionExe) {
            ASSERT_TRUE(QFile::copy(sample(c.versionExe), versionExe));
        }

        const CaptionPieces pieces = captionPieces(program);
        const QString label = QStringLiteral("%1 + %2").arg(
            QString::fromLatin1(c.program ? c.program : "no executable"),
            QString::fromLatin1(c.versionExe ? c.versionExe : "no version.exe"));
        // Version and date are checked separately, and the label names which program and
        // version.exe were combined.
        EXPECT_EQ(pieces.version, c.version) << label.toStdString();
        EXPECT_EQ(pieces.buildDate, c.date) << label.toStdString();
    }
    QLocale::setDefault(QLocale::system());
}

#endif

} // namespace
} // namespace tarnwick
