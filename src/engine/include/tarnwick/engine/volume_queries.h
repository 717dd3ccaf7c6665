// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Questions about the volume behind a drive letter. Each builds the root
// "X:\" from the letter; none raises: a failed query answers false, empty or 0.

#include <cstdint>
#include <string>

namespace tarnwick {

struct TVolumeInfo {
    std::u16string Name; // the label
    std::uint32_t SerialNumber = 0;
    std::uint32_t MaxComponentLength = 0;
    std::uint32_t FileSystemFlags = 0;
    std::u16string FileSystemName;
};

bool IsNTFSDrive(char16_t drive);
// Letters of the fixed and RAM drives whose file system is NTFS, in system order.
std::u16string GetNTFSDrives();
void GetVolumeInfo(char16_t drive, TVolumeInfo& info);
double GetDriveUsedSize(char16_t drive);
double GetDriveClusterSize(char16_t drive);
// The Windows folder, or empty.
std::u16string GetWindowsFolder();

} // namespace tarnwick
