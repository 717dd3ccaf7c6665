// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File names made from names found on an examined volume. Such names are
// outside input: they may hold separators, "..", characters no host accepts,
// or be longer than a host allows. What comes out of here is always one plain
// file name inside the chosen folder.

#include <QSet>
#include <QString>
#include <string>
#include <string_view>

namespace tarnwick {

// Everything after the last '\' or ':' of a volume path; empty for a root.
std::u16string FileNamePart(std::u16string_view path);

// name as one file name that every host accepts and that stays where it is put:
// control characters, unpaired surrogates and < > : " / \ | ? * become '_', as
// do trailing dots and blanks; a device name (CON, NUL, COM1, ...) before the
// first dot gets a leading '_'; an empty name becomes "_" (so "." and ".."
// cannot come out); and the name is cut to at most 241 UTF-8 bytes, which
// leaves room for a suffix below the hosts' 255.
QString SafeFileName(std::u16string_view name);

// The output paths of one run inside one folder. Two names that the host may
// take for the same file (they differ in case only, or are equal) never get
// the same path in one run: the later one gets " (2)", " (3)", ...
class OutputNameSet {
public:
    explicit OutputNameSet(QString folder);

    // The path in the folder for safeName that no earlier claim of this run holds.
    QString pathFor(const QString& safeName) const;
    // Holds path for the rest of the run.
    void claim(const QString& path);

private:
    QString folder_;
    QSet<QString> claimed_; // case-folded file names
};

} // namespace tarnwick
