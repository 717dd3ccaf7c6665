// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/ui/drive_description.h"

#include <QFile>

#include "tarnwick/engine/volume_queries.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick {

// Builds, for example, "C:", then the volume name when there is one, then the host path of the
// first attached volume with that letter in parentheses.
QString DriveDescription(char16_t letter) {
    QString text = QString(QChar(letter)) + QLatin1Char(':');
    TVolumeInfo info;
    GetVolumeInfo(letter, info);
    if (!info.Name.empty())
        text += u' ' + QString::fromStdU16String(info.Name);
    for (const auto& volume : platform::attachedVolumes()) {
        if (volume.letter == letter && !volume.hostPath.empty()) {
            text += QStringLiteral(" (") +
                    QFile::decodeName(QByteArray::fromStdString(volume.hostPath)) + u')';
            break;
        }
    }
    return text;
}

} // namespace tarnwick
