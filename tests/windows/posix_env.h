// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The environment calls some Qt-free tests use to set TZ, in the form MinGW's
// C library offers. Windows takes the local zone from the system, so the tests
// that depend on TZ are filtered out of the Windows run; this lets them build.

#include <cstdlib>
#include <ctime>

inline int setenv(const char* name, const char* value, int) {
    return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
