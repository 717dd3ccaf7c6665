// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include "tarnwick/platform/time_conversions.h"

namespace tarnwick::platform {

namespace {

// FileTime and FILETIME carry the same two 32-bit halves, low first; they are copied field by
// field rather than cast from one type to the other.
FILETIME toSystem(const FileTime& t) {
    FILETIME out;
    out.dwLowDateTime = t.dwLowDateTime;
    out.dwHighDateTime = t.dwHighDateTime;
    return out;
}

FileTime fromSystem(const FILETIME& t) {
    return {t.dwLowDateTime, t.dwHighDateTime};
}

} // namespace

// Converts through the system's current time zone settings; on failure `local` is left untouched
// and the system's error stays readable through GetLastError.
bool fileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
    const FILETIME in = toSystem(utc);
    FILETIME out{};
    if (!::FileTimeToLocalFileTime(&in, &out)) {
        return false;
    }
    local = fromSystem(out);
    return true;
}

// The reverse conversion, with the same rule: `utc` is written only when the system call succeeds.
bool localFileTimeToFileTime(const FileTime& local, FileTime& utc) {
    const FILETIME in = toSystem(local);
    FILETIME out{};
    if (!::LocalFileTimeToFileTime(&in, &out)) {
        return false;
    }
    utc = fromSystem(out);
    return true;
}

} // namespace tarnwick::platform
