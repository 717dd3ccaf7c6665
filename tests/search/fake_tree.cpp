// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_tree.h"

#include <algorithm>
#include <cstring>

#include "tarnwick/platform/text.h"
#include "tarnwick/platform/time_conversions.h"

namespace tarnwick::testing {

using platform::FindData;

namespace {

struct Listing {
    std::vector<FindData> entries;
    std::size_t next = 0;
};

struct OpenFile {
    std::string content;
    std::size_t position = 0;
};

thread_local platform::DWORD lastErrorCode = 0;

std::vector<std::u16string> split(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

platform::FindData dotEntry(const char16_t* name) {
    platform::FindData d;
    d.dwFileAttributes = platform::attr::Directory;
    d.setFileName(name);
    return d;
}

} // namespace

platform::FileTime FakeTree::defaultTime() {
    platform::FileTime t;
    platform::dosDateTimeToFileTime(((2011 - 1980) << 9) | (6 << 5) | 15, 12 << 11, t);
    return t;
}

FakeTree::Node* FakeTree::find(const Path& path) {
    const auto parts = split(path);
    if (parts.empty() || parts[0].size() != 2 || parts[0][1] != u':') {
        return nullptr;
    }
    const auto root = roots_.find(platform::asciiLower(parts[0][0]));
    if (root == roots_.end()) {
        return nullptr;
    }
    Node* node = root->second.get();
    for (std::size_t i = 1; i < parts.size() && node != nullptr; ++i) {
        const auto lower = platform::asciiLower(parts[i]);
        const auto child = std::find_if(node->children.begin(), node->children.end(), [&](auto& c) {
            return platform::asciiLower(c->data.fileName()) == lower;
        });
        node = child == node->children.end() ? nullptr : child->get();
    }
    return node;
}

FakeTree::Node& FakeTree::make(const Path& path, DWORD attributes) {
    const auto parts = split(path);
    auto& root = roots_[platform::asciiLower(parts.at(0).at(0))];
    if (!root) {
        root = std::make_unique<Node>();
        root->data.dwFileAttributes = platform::attr::Directory;
    }
    Node* node = root.get();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        Node* next = nullptr;
        for (auto& c : node->children) {
            if (c->data.fileName() == parts[i]) {
                next = c.get();
            }
        }
        if (next == nullptr) {
            auto child = std::make_unique<Node>();
            child->data.setFileName(parts[i]);
            child->data.dwFileAttributes =
                i + 1 == parts.size() ? attributes : platform::attr::Directory;
            child->data.ftCreationTime = child->data.ftLastAccessTime =
                child->data.ftLastWriteTime = defaultTime();
            next = child.get();
            node->children.push_back(std::move(child));
        }
        node = next;
    }
    return *node;
}

FakeTree::Node& FakeTree::file(const Path& path, std::string content, DWORD attributes) {
    Node& node = make(path, attributes);
    node.data.nFileSizeLow = platform::DWORD(content.size());
    node.content = std::move(content);
    return node;
}

FakeTree::Node& FakeTree::folder(const Path& path, DWORD attributes) {
    return make(path, attributes | platform::attr::Directory);
}

platform::Handle FakeTree::createFile(const Path& path, DWORD, DWORD, DWORD) {
    std::lock_guard lock(mutex_);
    Node* node = find(path);
    if (node == nullptr || node->data.isDirectory()) {
        lastErrorCode = platform::error::FileNotFound;
        return platform::InvalidHandle;
    }
    if (node->locked) {
        lastErrorCode = platform::error::SharingViolation;
        return platform::InvalidHandle;
    }
    return reinterpret_cast<platform::Handle>(new OpenFile{node->content});
}

bool FakeTree::closeHandle(platform::Handle handle) {
    delete reinterpret_cast<OpenFile*>(handle);
    return true;
}

bool FakeTree::readFile(platform::Handle handle, void* buffer, DWORD want, DWORD& got) {
    auto* file = reinterpret_cast<OpenFile*>(handle);
    got = DWORD(std::min<std::size_t>(want, file->content.size() - file->position));
    std::memcpy(buffer, file->content.data() + file->position, got);
    file->position += got;
    return true;
}

platform::FindHandle FakeTree::findFirstFile(const Path& pattern, FindData& data) {
    if (onList) {
        onList(pattern);
    }
    std::lock_guard lock(mutex_);
    Path folder = pattern.substr(0, pattern.size() - 3); // the walk lists "*.*"
    Node* node = find(folder);
    if (node == nullptr || !node->data.isDirectory()) {
        lastErrorCode = platform::error::PathNotFound;
        return platform::InvalidFindHandle;
    }
    auto* listing = new Listing;
    if (split(folder).size() > 1) {
        listing->entries.push_back(dotEntry(u"."));
        listing->entries.push_back(dotEntry(u".."));
    }
    for (const auto& c : node->children) {
        listing->entries.push_back(c->data);
    }
    if (listing->entries.empty()) {
        delete listing;
        lastErrorCode = platform::error::FileNotFound;
        return platform::InvalidFindHandle;
    }
    data = listing->entries[listing->next++];
    return reinterpret_cast<platform::FindHandle>(listing);
}

bool FakeTree::findNextFile(platform::FindHandle handle, FindData& data) {
    auto* listing = reinterpret_cast<Listing*>(handle);
    if (listing->next == listing->entries.size()) {
        lastErrorCode = platform::error::NoMoreFiles;
        return false;
    }
    data = listing->entries[listing->next++];
    return true;
}

bool FakeTree::findClose(platform::FindHandle handle) {
    delete reinterpret_cast<Listing*>(handle);
    return true;
}

bool FakeTree::directoryExists(const Path& path) {
    std::lock_guard lock(mutex_);
    Node* node = find(path);
    return node != nullptr && node->data.isDirectory();
}

bool FakeTree::getDiskFreeSpace(const Path& root, DWORD& sectorsPerCluster, DWORD& bytesPerSector,
                                DWORD& freeClusters, DWORD& totalClusters) {
    std::lock_guard lock(mutex_);
    if (find(root) == nullptr) {
        return false;
    }
    bytesPerSector = 512;
    sectorsPerCluster = clusterSize / 512;
    freeClusters = totalClusters = 1000;
    return true;
}

platform::DWORD FakeTree::getLogicalDrives() {
    if (driveMask != 0) {
        return driveMask;
    }
    DWORD mask = 0;
    for (const auto& [letter, node] : roots_) {
        mask |= DWORD(1) << (letter - u'a');
    }
    return mask;
}

platform::DWORD FakeTree::addNetworkConnection(const Path& localName, const Path& remoteName,
                                               DWORD flags) {
    networkLog.push_back("connect " + platform::toUtf8(localName) + " " +
                         platform::toUtf8(remoteName) + " flags=" + std::to_string(flags));
    return connectResult;
}

platform::DWORD FakeTree::cancelNetworkConnection(const Path& localName, DWORD flags, bool force) {
    networkLog.push_back("cancel " + platform::toUtf8(localName) +
                         " flags=" + std::to_string(flags) + " force=" + std::to_string(force));
    return cancelResult;
}

platform::DWORD FakeTree::lastError() {
    return lastErrorCode;
}

void FakeTree::setLastError(DWORD code) {
    lastErrorCode = code;
}

std::u16string FakeTree::systemErrorMessage(DWORD code) {
    return u"system text " + platform::fromUtf8(std::to_string(code));
}

} // namespace tarnwick::testing
