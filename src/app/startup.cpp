#include "tarnwick/app/startup.h"

#include <exception>
#include <iostream>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tarnwick/app/version.h"
#include "tarnwick/platform/volume_sources.h"
#include "tarnwick/ui/artwork.h"
#include "tarnwick/ui/dialogs.h"
#include "tarnwick/ui/finder_boxes.h"
#include "tarnwick/ui/main_window.h"
#include "tarnwick/ui/stream_commands.h"
#include "tarnwick/version_number.h"

namespace tarnwick {

namespace {

// An error that escapes an event handler is shown, and the program goes on.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            report(ErrorText(std::current_exception(),
                             QStringLiteral("An unexpected error occurred")));
        }
        return false;
    }

private:
    static void report(const QString& text) {
        ShowMessageDialog(text, MessageKind::Warning, MessageButtons::Ok);
    }
};

} // namespace

void removeStaleLog(const QString& executableDir) {
    const QString path = QDir(executableDir).filePath(QStringLiteral("log.txt"));
    const QFileInfo info(path);
    // A link is removed itself, never what it points to; a folder stays.
    if (info.isSymLink() ? !QFileInfo(info.symLinkTarget()).isDir() : info.isFile())
        QFile::remove(path);
}

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options &&
                   (argument == QLatin1String("-h") || argument == QLatin1String("--help"))) {
            line.help = true;
        } else if (options && argument == QLatin1String("--version")) {
            line.version = true;
        } else {
            line.sources << argument;
        }
    }
    return line;
}

QString versionLine() {
    return QStringLiteral("tarnwick " TARNWICK_VERSION_STRING);
}

QStringList attachStartSources(const QStringList& sources) {
    QStringList refused;
    if (!platform::canAttachSources())
        return refused;
    // Named sources first, so that the first one named is C: whatever is mounted.
    for (const QString& source : sources) {
        const auto result = platform::attachSource(QFile::encodeName(source).toStdString());
        if (!result.ok)
            refused << QStringLiteral("Could not attach ") +
                           QFile::decodeName(QByteArray::fromStdString(result.error));
    }
    platform::attachMountedNtfs();
    return refused;
}

namespace {

int runMainWindow(const QStringList& refused) {
    const CaptionPieces caption = captionPieces();
    TfrmTarnwick frmTarnwick(caption.version, caption.buildDate);
    for (const QString& line : refused)
        std::cerr << "tarnwick: " << line.toLocal8Bit().constData() << "\n";
    frmTarnwick.reportSources(refused);
    frmTarnwick.show();
    return QApplication::exec();
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int runTarnwick(int argc, char** argv) {
    // Help and the version need no display.
    const CommandLine early = parseCommandLine(argumentsOf(argc, argv));
    if (early.help) {
        std::cout << UsageText;
        return 0;
    }
    if (early.version) {
        std::cout << versionLine().toStdString() << "\n";
        return 0;
    }
    TApplication app(argc, argv);
    InstallFinderBoxes();
    removeStaleLog(QCoreApplication::applicationDirPath());
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QGuiApplication::setWindowIcon(applicationIcon());
    // Qt has taken its own options out of argv by now.
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv));

    const int status = runMainWindow(attachStartSources(line.sources));
    // The volumes are closed before the process's own clean-up begins.
    platform::detachAll();
    return status;
}

} // namespace tarnwick
