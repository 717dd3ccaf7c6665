// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a scan folder typed by the user stands for. Inside the program paths
// are volume paths ("D:\Users"); where drive letters stand for attached
// volumes, a host path typed into the box is mapped to one.

#include <string>

#include <QString>

namespace tarnwick {

struct TypedScanFolder {
    std::u16string volumePath; // empty when no attached volume holds the text
    // The text names a folder of the host that lies on no attached volume, so
    // no NTFS volume of ours holds it.
    bool hostFolderOutsideVolumes = false;
};

// Maps the text as typed. A host path on an NTFS file system mounted since
// start-up is attached first, like the mounted ones were at start.
TypedScanFolder typedScanFolder(const QString& typed);

// Whether a volume path names an existing folder (a link at its end followed).
bool volumeFolderExists(const std::u16string& volumePath);

} // namespace tarnwick
