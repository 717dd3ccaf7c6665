// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An in-memory folder tree behind the platform interface, for walks whose
// order, events and faults a test must fix exactly (locked files, cluster
// sizes, network drives). Real NTFS volumes are used where they can serve.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick::testing {

class FakeTree : public platform::Platform {
public:
    using DWORD = platform::DWORD;
    using Path = platform::Path;

    struct Node {
        platform::FindData data;
        std::string content;
        bool locked = false;                         // opening it fails with a sharing violation
        std::vector<std::unique_ptr<Node>> children; // in listing order
    };

    // 2011-06-15 12:00 UTC: inside the default date windows everywhere.
    static platform::FileTime defaultTime();

    // Adds a file or folder ("C:\a\b.txt"); missing parents become folders.
    Node& file(const Path& path, std::string content = {},
               DWORD attributes = platform::attr::Archive);
    Node& folder(const Path& path, DWORD attributes = platform::attr::Directory);

    DWORD clusterSize = 4096;
    // Drives in use; by default the drives that have a root.
    DWORD driveMask = 0;
    DWORD connectResult = platform::error::BadNetName;
    DWORD cancelResult = 0;
    // Connections and disconnections asked for, as text.
    std::vector<std::string> networkLog;
    // Called with every listing pattern, in the walking thread.
    std::function<void(const Path&)> onList;

    platform::Handle createFile(const Path& path, DWORD, DWORD, DWORD) override;
    bool closeHandle(platform::Handle handle) override;
    bool backupRead(platform::Handle, std::uint8_t*, DWORD, DWORD&, bool, bool,
                    platform::BackupContext&) override {
        return false;
    }
    bool backupSeek(platform::Handle, DWORD, DWORD, DWORD&, DWORD&,
                    platform::BackupContext&) override {
        return false;
    }
    bool readFile(platform::Handle handle, void* buffer, DWORD want, DWORD& got) override;
    bool deleteFile(const Path&) override { return false; }
    platform::FindHandle findFirstFile(const Path& pattern, platform::FindData& data) override;
    bool findNextFile(platform::FindHandle handle, platform::FindData& data) override;
    bool findClose(platform::FindHandle handle) override;
    bool directoryExists(const Path& path) override;
    bool getVolumeInformation(const Path&, platform::VolumeInformation&) override { return false; }
    DWORD getLogicalDriveStrings(DWORD, char16_t*) override { return 0; }
    platform::DriveType getDriveType(const Path&) override { return platform::DriveType::Fixed; }
    bool getDiskFreeSpace(const Path& root, DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                          DWORD& freeClusters, DWORD& totalClusters) override;
    DWORD getLogicalDrives() override;
    Path getWindowsDirectory() override { return {}; }
    DWORD addNetworkConnection(const Path& localName, const Path& remoteName, DWORD flags) override;
    DWORD cancelNetworkConnection(const Path& localName, DWORD flags, bool force) override;
    DWORD lastError() override;
    void setLastError(DWORD code) override;
    std::u16string systemErrorMessage(DWORD code) override;

private:
    Node* find(const Path& path);
    Node& make(const Path& path, DWORD attributes);
    std::map<char16_t, std::unique_ptr<Node>> roots_;
    std::mutex mutex_; // the walk runs in its own thread
};

} // namespace tarnwick::testing
