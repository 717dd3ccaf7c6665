// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's start and end: the stale log in the state folder, the
// volumes to work on, the one main window and the event loop.

#include <QString>
#include <QStringList>

namespace tarnwick {

// Deletes the file "log.txt" in the folder (at start: stateFolder()), if
// there is one. A folder of that name is left alone; a file that cannot be
// deleted stays, silently.
void removeStaleLog(const QString& folder);

// The sources named on the command line: IMAGE, DEVICE or FOLDER arguments,
// in order. "--" ends the options; "-h" and "--help" set help, "-V" and
// "--version" set version. Qt's own options (-platform NAME, -style NAME, ...)
// are let through for QApplication; any other option is `unknown`.
struct CommandLine {
    QStringList sources;
    bool help = false;
    bool version = false;
    QString unknown; // the first option neither this program nor Qt knows
};
CommandLine parseCommandLine(const QStringList& arguments);

inline constexpr const char* UsageText =
    "Usage: tarnwick [IMAGE|DEVICE|FOLDER]...\n"
    "Finds, shows, saves and removes NTFS alternate data streams.\n"
    "Each NTFS image, block device or folder named is attached as the next\n"
    "drive letter from C: on, in the order given; the NTFS file systems that\n"
    "are mounted follow.\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n";

// "tarnwick " and the project's version, as --version prints it.
QString versionLine();

// Attaches the sources named on the command line in their order, then the
// mounted NTFS file systems. Returns a line per source that was refused.
QStringList attachStartSources(const QStringList& sources);

// Runs the program; returns the process's exit status.
int runTarnwick(int argc, char** argv);

} // namespace tarnwick
