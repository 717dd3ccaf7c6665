// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Drive letters of the Linux build: C: upwards, given in attach order.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "tarnwick/platform/volume.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::imagefs {

using namespace tarnwick::platform;

class DriveTable {
public:
    static DriveTable& instance();

    AttachResult attach(const std::string& hostPath);
    std::shared_ptr<Volume> volume(char16_t letter);
    std::vector<AttachedVolume> volumes();
    void detachAll();

private:
    struct Slot {
        std::shared_ptr<Volume> volume;
        AttachedVolume info;
        std::string labelTail; // the label after the source's name: ", partition 2"
    };
    // Labels begin with the source's file name; where two attached sources
    // share one, each names its folder too, or its whole path when the
    // folders' names agree as well. Called with the table locked.
    void tellSourcesApart();
    static constexpr int firstLetter = 2; // C:

    // Shared for lookups: a walk looks its volume up once per file, from two
    // threads.
    std::shared_mutex mutex_;
    std::array<Slot, 26> slots_;
    std::atomic<std::uint64_t> changes_{1}; // counts every change to slots_
};

} // namespace tarnwick::imagefs
