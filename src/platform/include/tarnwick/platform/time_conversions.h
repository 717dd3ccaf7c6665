// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File-time conversions: UTC and local file times, and the MS-DOS date/time
// pair (date in the high word, time in the low word, 2-second resolution).
// Each returns false when the value cannot be converted.

#include <cstdint>

#include "tarnwick/platform/types.h"

namespace tarnwick::platform {

// On Linux the offset in force at that instant is taken from the TZ database
// (daylight saving included); on Windows the system's own calls decide.
bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local);
bool localFileTimeToFileTime(const FileTime& local, FileTime& utc);

// DOS dates cover 1980-01-01 to 2107-12-31; times outside fail.
bool fileTimeToDosDateTime(const FileTime& time, std::uint16_t& dosDate, std::uint16_t& dosTime);
bool dosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime, FileTime& time);

// The date-time value (days since 1899-12-30, the fraction being the time of
// day) of a DOS pair, and back. A pair whose fields are no calendar date or
// time gives false; a value outside 1980..2107 gives false. Seconds are
// rounded down to an even number, as the DOS form holds them.
bool dosDateTimeToDateTime(std::uint16_t dosDate, std::uint16_t dosTime, double& value);
bool dateTimeToDosDateTime(double value, std::uint16_t& dosDate, std::uint16_t& dosTime);

} // namespace tarnwick::platform
