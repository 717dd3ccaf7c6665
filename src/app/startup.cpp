// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/app/startup.h"

#include <exception>
#include <iostream>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tarnwick/app/state_folder.h"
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

void removeStaleLog(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("log.txt"));
    const QFileInfo info(path);
    // A link is removed itself, never what it points to; a folder stays.
    if (info.isSymLink() ? !QFileInfo(info.symLinkTarget()).isDir() : info.isFile())
        QFile::remove(path);
}

namespace {

// The options QGuiApplication and QApplication take out of argv themselves,
// with one dash or two; those in the first list take the next argument.
bool isQtOption(const QString& argument, bool& takesValue) {
    static const QStringList withValue = {
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowtitle"),
        QStringLiteral("qwindowicon"),     QStringLiteral("style"),
        QStringLiteral("stylesheet"),      QStringLiteral("session"),
        QStringLiteral("display"),         QStringLiteral("geometry"),
        QStringLiteral("title"),           QStringLiteral("name"),
        QStringLiteral("qmljsdebugger")};
    static const QStringList alone = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                      QStringLiteral("nograb"), QStringLiteral("dograb"),
                                      QStringLiteral("sync")};
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    if (equals >= 0)
        name.truncate(equals);
    takesValue = equals < 0 && withValue.contains(name);
    return withValue.contains(name) || alone.contains(name);
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool options = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        bool takesValue = false;
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options &&
                   (argument == QLatin1String("-h") || argument == QLatin1String("--help"))) {
            line.help = true;
        } else if (options &&
                   (argument == QLatin1String("-V") || argument == QLatin1String("--version"))) {
            line.version = true;
        } else if (options && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            if (isQtOption(argument, takesValue)) {
                i += takesValue ? 1 : 0;
            } else if (line.unknown.isEmpty()) {
                line.unknown = argument;
            }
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

// Why no window can be shown, or empty. Only X11 and Wayland need a display
// named in the environment; a platform chosen by QT_QPA_PLATFORM or
// -platform is Qt's to judge.
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
QString missingDisplay(const QStringList& arguments) {
    const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
                                arguments.contains(QStringLiteral("-platform")) ||
                                arguments.contains(QStringLiteral("--platform"));
    if (!platformChosen && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("no display to show the window on (neither DISPLAY nor "
                              "WAYLAND_DISPLAY is set); tarnwick-cli works without one");
    return {};
}
#else
QString missingDisplay(const QStringList&) {
    return {};
}
#endif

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
    if (!early.unknown.isEmpty()) {
        std::cerr << "tarnwick: unknown option '" << early.unknown.toLocal8Bit().constData()
                  << "'\n"
                  << UsageText;
        return 2;
    }
    // Without a display Qt would abort the process; say why instead.
    if (const QString why = missingDisplay(argumentsOf(argc, argv)); !why.isEmpty()) {
        std::cerr << "tarnwick: " << why.toLocal8Bit().constData() << "\n";
        return 1;
    }
    TApplication app(argc, argv);
    InstallFinderBoxes();
    removeStaleLog(stateFolder());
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
