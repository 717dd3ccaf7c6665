// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/known_streams_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tarnwick {

namespace {

// Tries the installed location relative to the executable's folder first, then the source tree's
// resources folder. It returns the first that is a regular file, with ".." resolved; an empty
// string means neither exists.
std::string programCataloguePath() {
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString candidates[] = {
        bin.filePath(QStringLiteral("../" TARNWICK_INSTALL_DATA_DIR "/known-streams")),
        // A build-tree run (and the tests); absent where the program is installed.
        QStringLiteral(TARNWICK_SOURCE_RESOURCES_DIR "/known-streams"),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return QDir::cleanPath(candidate).toStdString();
        }
    }
    return {};
}

} // namespace

// Empty when Qt reports no writable config folder, in which case loadKnownStreams reads no user
// catalogue.
std::string userKnownStreamsPath() {
    // GenericConfigLocation follows XDG_CONFIG_HOME, else ~/.config.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder.isEmpty() ? std::string()
                            : (folder + QStringLiteral("/tarnwick/known-streams")).toStdString();
}

LoadedCatalogue loadKnownStreams() {
    LoadedCatalogue loaded;
    const std::string program = programCataloguePath();
    if (program.empty()) {
        loaded.problems.push_back(
            {"known-streams", 0, "the program's catalogue of known streams is not installed"});
    } else {
        loaded.streams.addFile(program, loaded.problems);
    }
    if (const std::string user = userKnownStreamsPath(); !user.empty()) {
        loaded.streams.addFile(user, loaded.problems);
    }
    return loaded;
}

const LoadedCatalogue& sharedKnownStreams() {
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation thread-safe. Every later call returns the same object.
    static const LoadedCatalogue catalogue = loadKnownStreams();
    return catalogue;
}

KnownLookup lookUpKnown(std::u16string_view stream, bool protectedByProgram) {
    const KnownStream* entry = sharedKnownStreams().streams.find(stream);
    return {entry, KnownStreams::effectiveClass(entry, protectedByProgram)};
}

std::string describe(const CatalogueProblem& problem) {
    return problem.source + (problem.line > 0 ? ":" + std::to_string(problem.line) : "") + ": " +
           problem.reason;
}

} // namespace tarnwick
