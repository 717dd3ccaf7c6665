// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/volume_queries.h"

#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"

namespace tarnwick {

using platform::currentPlatform;
using platform::DWORD;

namespace {

// Builds the root path of a drive from its letter, for example 'D' gives u"D:\\".
std::u16string rootOf(char16_t drive) {
    return std::u16string{drive, u':', u'\\'};
}

// Compares after ASCII lowering, so "NTFS", "Ntfs" and "ntfs" all count as NTFS.
bool isNtfsName(const std::u16string& name) {
    return platform::asciiLower(name) == u"ntfs";
}

} // namespace

// Gives false both when the volume cannot be queried and when its file system is not NTFS.
bool IsNTFSDrive(char16_t drive) {
    platform::VolumeInformation info;
    return currentPlatform().getVolumeInformation(rootOf(drive), info) &&
           isNtfsName(info.fileSystemName);
}

std::u16string GetNTFSDrives() {
    auto& p = currentPlatform();
    constexpr DWORD bufferLength = 258;
    char16_t buffer[bufferLength] = {};
    const DWORD length = p.getLogicalDriveStrings(bufferLength, buffer);
    // A zero length means the call failed, and a length above the buffer size means the list did
    // not fit; both give an empty string.
    if (length == 0 || length > bufferLength) {
        return {};
    }
    std::u16string result;
    // Each entry is "X:\\" plus a terminator, four characters in all, so roots are read three
    // characters at a time in steps of four; for "C:\\\0E:\\\0" with length 8 it visits i = 0 and
    // i = 4, and it stops at an empty entry.
    for (DWORD i = 0; i + 3 <= length && buffer[i] != 0; i += 4) {
        const std::u16string root(buffer + i, 3);
        const auto type = p.getDriveType(root);
        // Only fixed disks and RAM disks are looked at; every other drive type is skipped before
        // its volume is queried.
        if (type != platform::DriveType::Fixed && type != platform::DriveType::RamDisk) {
            continue;
        }
        platform::VolumeInformation info;
        if (p.getVolumeInformation(root, info) && isNtfsName(info.fileSystemName)) {
            // Only the letter is kept, so NTFS drives C: and E: give u"CE".
            result += root[0];
        }
    }
    return result;
}

// When the query fails, info is reset to a default TVolumeInfo so no values from an earlier call
// remain.
void GetVolumeInfo(char16_t drive, TVolumeInfo& info) {
    platform::VolumeInformation v;
    if (currentPlatform().getVolumeInformation(rootOf(drive), v)) {
        info = TVolumeInfo{v.volumeName, v.serialNumber, v.maxComponentLength, v.fileSystemFlags,
                           v.fileSystemName};
    } else {
        info = TVolumeInfo{};
    }
}

double GetDriveUsedSize(char16_t drive) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!currentPlatform().getDiskFreeSpace(rootOf(drive), sectorsPerCluster, bytesPerSector,
                                            freeClusters, totalClusters)) {
        return 0;
    }
    // Cluster size is bytes per sector times sectors per cluster, for example 512 * 8 = 4096.
    const double clusterSize = double(DWORD(bytesPerSector * sectorsPerCluster));
    // Used bytes are total clusters minus free clusters times the cluster size: 1000 total and 400
    // free at 4096 bytes give 2,457,600.
    return double(totalClusters) * clusterSize - double(freeClusters) * clusterSize;
}

double GetDriveClusterSize(char16_t drive) {
    return double(platform::clusterSize(currentPlatform(), drive));
}

std::u16string GetWindowsFolder() {
    return currentPlatform().getWindowsDirectory();
}

} // namespace tarnwick
