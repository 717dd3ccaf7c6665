#include "tarnwick/app/startup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarnwick {
namespace {

bool writeFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("old log") == 7;
}

TEST(Startup, RemovesOnlyTheLogFileBesideTheExecutable) {
    QTemporaryDir exeDir;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(exeDir.isValid() && elsewhere.isValid());
    const QString besideLog = QDir(exeDir.path()).filePath(QStringLiteral("log.txt"));
    const QString otherLog = QDir(elsewhere.path()).filePath(QStringLiteral("log.txt"));

    removeStaleLog(exeDir.path()); // nothing there: nothing happens

    ASSERT_TRUE(writeFile(besideLog));
    ASSERT_TRUE(writeFile(otherLog));
    removeStaleLog(exeDir.path());
    EXPECT_FALSE(QFile::exists(besideLog));
    EXPECT_TRUE(QFile::exists(otherLog)) << "a log.txt in another folder stays";

    // A folder of that name stays, and so does a folder a link of that name points to.
    ASSERT_TRUE(QDir(exeDir.path()).mkdir(QStringLiteral("log.txt")));
    removeStaleLog(exeDir.path());
    EXPECT_TRUE(QFileInfo(besideLog).isDir());
    ASSERT_TRUE(QDir(besideLog).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), besideLog));
    removeStaleLog(exeDir.path());
    EXPECT_TRUE(QFileInfo(besideLog).isSymLink());
    EXPECT_TRUE(QFile::exists(otherLog));

    // A link to a file goes, the file it points to stays.
    ASSERT_TRUE(QFile::remove(besideLog));
    ASSERT_TRUE(QFile::link(otherLog, besideLog));
    removeStaleLog(exeDir.path());
    EXPECT_FALSE(QFileInfo(besideLog).isSymLink());
    EXPECT_TRUE(QFile::exists(otherLog));
}

TEST(Startup, CommandLineNamesSourcesAndHelp) {
    struct Case {
        QStringList arguments;
        QStringList sources;
        bool help;
    };
    const Case cases[] = {
        {{}, {}, false},
        {{"a.img", "/dev/sdb1", "/mnt/win"}, {"a.img", "/dev/sdb1", "/mnt/win"}, false},
        {{"--help"}, {}, true},
        {{"a.img", "-h"}, {"a.img"}, true},
        {{"--", "-h", "--"}, {"-h", "--"}, false},
    };
    for (const Case& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments);
        EXPECT_EQ(line.sources, c.sources) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.help, c.help) << c.arguments.join(' ').toStdString();
    }
}

} // namespace
} // namespace tarnwick
