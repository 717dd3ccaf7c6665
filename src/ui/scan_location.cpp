// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan_location.h"

#include <QFile>
#include <QFileInfo>

#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick {

namespace {

// The typed text goes through QFile::encodeName, the file-name encoding of the host, before the
// platform maps it; an empty result means no attached volume holds it.
std::u16string mapped(const QString& typed) {
    return platform::hostToVolumePath(QFile::encodeName(typed).toStdString());
}

} // namespace

TypedScanFolder typedScanFolder(const QString& typed) {
    TypedScanFolder result;
    if (typed.isEmpty())
        return result;
    result.volumePath = mapped(typed);
    // A mapped text is finished, and where sources cannot be attached an unmapped text ends here
    // too, so the flag stays false and only the empty volume path tells.
    if (!result.volumePath.empty() || !platform::canAttachSources())
        return result;
    if (!QFileInfo(typed).isDir())
        return result;
    // Only an existing host folder gets here; if attaching adds volumes, the text is mapped again,
    // and a result that is still empty sets the flag below.
    if (platform::attachMountedNtfs() > 0)
        result.volumePath = mapped(typed);
    result.hostFolderOutsideVolumes = result.volumePath.empty();
    return result;
}

bool volumeFolderExists(const std::u16string& volumePath) {
    return !volumePath.empty() && platform::currentPlatform().directoryExists(volumePath);
}

} // namespace tarnwick
