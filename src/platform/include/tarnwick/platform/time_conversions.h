#pragma once
// File-time conversions: UTC and local file times, and the MS-DOS date/time
// pair (date in the high word, time in the low word, 2-second resolution).
// Each returns false when the value cannot be converted.

#include <cstdint>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local);
bool localFileTimeToFileTime(const FileTime& local, FileTime& utc);

// DOS dates cover 1980-01-01 to 2107-12-31; times outside fail.
bool fileTimeToDosDateTime(const FileTime& time, std::uint16_t& dosDate, std::uint16_t& dosTime);
bool dosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FileTime& time);

} // namespace tarnwick::platform
