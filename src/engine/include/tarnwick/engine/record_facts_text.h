// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file's record facts as text: ISO 8601 times, JSON members and CSV
// columns of one stream's row, and The Sleuth Kit's bodyfile line. The
// facts come from tarnwick::platform::fileRecordFactsOf; unknown facts give
// null members and empty columns, never made-up values.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/platform/record_facts.h"

namespace tarnwick {

// "2015-11-03T10:21:07.1234567Z" for a file time (100 ns since 1601, UTC).
std::string isoFileTime(std::uint64_t fileTime);

// The stream `stream` ("" for the main data) of the facts' file; null when
// the facts are unknown or do not list it.
const platform::StreamRecordFacts* streamFactsOf(const platform::FileRecordFacts& facts,
                                                 std::u16string_view stream);

// The file's members (attributes, reparse tag, times, the time-stomping
// flag), starting with ','.
std::string fileFactsJsonMembers(const platform::FileRecordFacts& facts);
// The stream's members ("attribute_id", residency, sizes, flags), starting
// with ','; null values when `stream` is null.
std::string streamFactsJsonMembers(const platform::StreamRecordFacts* stream);

// The CSV columns the facts add at the end of a stream's row, and their
// values for one stream (no quoting needed: none holds a comma or quote).
const std::vector<std::string>& recordFactsCsvColumns();
std::vector<std::string> recordFactsCsvValues(const platform::FileRecordFacts& facts,
                                              const platform::StreamRecordFacts* stream);

// One bodyfile 3.x line (MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|
// crtime, ended by '\n') for a stream, as `fls -m` writes it: `name` is the
// stream's path (UTF-8, '/' between names, "FILE:STREAM"), the inode is
// RECORD-128-ID, times are the $STANDARD_INFORMATION ones in whole seconds
// since 1970 (0 when before), ctime the record's change time, and the mode
// that tool's: read bits gone for a read-only file, write bits for a hidden one. Empty when the
// facts are unknown.
std::string bodyfileLine(std::string_view name, const platform::FileRecordFacts& facts,
                         const platform::StreamRecordFacts& stream);

} // namespace tarnwick
