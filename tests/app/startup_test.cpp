// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/app/startup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ntfs_fixture.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/version_number.h"

namespace tarnwick {
namespace {

// Creates or truncates the file with a seven-byte body and succeeds only if all seven bytes were
// written, so a failed setup stops the test at its ASSERT.
bool writeFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("old log") == 7;
}

// The same path, log.txt beside the executable folder, holds in turn a file, a folder, a link to a
// folder and a link to a file. A second log.txt in another temporary folder checks that nothing
// outside the given folder is touched.
TEST(Startup, RemovesOnlyTheLogFileBesideTheExecutable) {
    QTemporaryDir exeDir;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(exeDir.isValid() && elsewhere.isValid());
    const QString besideLog = QDir(exeDir.path()).filePath(QStringLiteral("log.txt"));
    const QString otherLog = QDir(elsewhere.path()).filePath(QStringLiteral("log.txt"));

    removeStaleLog(exeDir.path()); // nothing there: nothing happens

    ASSERT_TRUE(writeFile(besideLog));
    ASSERT_TRUE(writeFile(otherLog));
    // With both files present, only the one in the folder passed to removeStaleLog may disappear.
    removeStaleLog(exeDir.path());
    EXPECT_FALSE(QFile::exists(besideLog));
    EXPECT_TRUE(QFile::exists(otherLog)) << "a log.txt in another folder stays";

    // A folder of that name stays, and so does a folder a link of that name points to.
    ASSERT_TRUE(QDir(exeDir.path()).mkdir(QStringLiteral("log.txt")));
    removeStaleLog(exeDir.path());
    EXPECT_TRUE(QFileInfo(besideLog).isDir());
    // The folder is removed so that the same name can hold a symbolic link to the other temporary
    // folder next.
    ASSERT_TRUE(QDir(besideLog).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), besideLog));
    removeStaleLog(exeDir.path());
    // The link to a folder must survive as a link, and the folder it points to keeps its log.txt.
    EXPECT_TRUE(QFileInfo(besideLog).isSymLink());
    EXPECT_TRUE(QFile::exists(otherLog));

    // A link to a file goes, the file it points to stays.
    ASSERT_TRUE(QFile::remove(besideLog));
    ASSERT_TRUE(QFile::link(otherLog, besideLog));
    removeStaleLog(exeDir.path());
    // isSymLink is checked rather than exists, because exists follows the link to otherLog and
    // would pass even if the link stayed.
    EXPECT_FALSE(QFileInfo(besideLog).isSymLink());
    EXPECT_TRUE(QFile::exists(otherLog));
}

// Each case gives raw arguments and the expected sources and flags. Options after a source still
// count, and "--" makes every later word a source, even "-h" and a second "--".
TEST(Startup, CommandLineNamesSourcesHelpAndVersion) {
    struct Case {
        QStringList arguments;
        QStringList sources;
        bool help;
        bool version;
    };
    const Case cases[] = {
        {{}, {}, false, false},
        {{"a.img", "/dev/sdb1", "/mnt/win"}, {"a.img", "/dev/sdb1", "/mnt/win"}, false, false},
        {{"--help"}, {}, true, false},
        {{"a.img", "-h"}, {"a.img"}, true, false},
        {{"--", "-h", "--"}, {"-h", "--"}, false, false},
        {{"--version"}, {}, false, true},
        {{"-V"}, {}, false, true},
        {{"--", "--version"}, {"--version"}, false, false},
    };
    for (const Case& c : cases) {
        // Every field is compared for each case, and the joined arguments label any failure.
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.sources, c.sources) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.help, c.help) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.version, c.version) << c.arguments.join(' ').toStdString();
    }
    // Unknown options are named; Qt's own pass, with their values.
    EXPECT_EQ(parseCommandLine({"a.img", "--bogus", "-x"}).unknown, QStringLiteral("--bogus"));
    // Qt's own options, including -platform with its separate value "offscreen", are neither
    // reported as unknown nor taken as sources, so only a.img is left.
    const CommandLine qt = parseCommandLine({"-platform", "offscreen", "--style=fusion", "a.img"});
    EXPECT_TRUE(qt.unknown.isEmpty()) << qt.unknown.toStdString();
    EXPECT_EQ(qt.sources, QStringList{QStringLiteral("a.img")});
    // After "--" an option-like word is a source, so nothing is reported as unknown.
    EXPECT_TRUE(parseCommandLine({"--", "--bogus"}).unknown.isEmpty());
    EXPECT_EQ(versionLine(), QStringLiteral("tarnwick ") + QStringLiteral(TARNWICK_VERSION_STRING));
}

// Sources take drive letters from C upward in the order given, and a source that fails takes none.
// Here the missing image is refused, second takes C, first takes D and the folder takes E.
TEST(Startup, NamedSourcesTakeTheFirstLettersInTheirOrder) {
    // Detaching everything before and after keeps letters held by other tests out of this one's
    // expectations.
    platform::detachAll();
    fixtures::TempVolume first("label FIRST");
    fixtures::TempVolume second("label SECOND");
    QTemporaryDir folder;
    const QStringList refused = attachStartSources(
        {QString::fromStdString(second.path().string()), QStringLiteral("/no/such/image"),
         QString::fromStdString(first.path().string()), folder.path()});
    // Exactly one message comes back, for the missing image, and it starts with its path.
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].startsWith(QStringLiteral("Could not attach /no/such/image")));
    const auto volumes = platform::attachedVolumes();
    ASSERT_GE(volumes.size(), 3u) << "mounted NTFS file systems, if any, come after";
    EXPECT_EQ(volumes[0].letter, u'C');
    EXPECT_EQ(volumes[0].hostPath, second.path().string());
    EXPECT_EQ(volumes[1].letter, u'D');
    EXPECT_EQ(volumes[1].hostPath, first.path().string());
    EXPECT_EQ(volumes[2].letter, u'E');
    platform::detachAll();
}

} // namespace
} // namespace tarnwick
