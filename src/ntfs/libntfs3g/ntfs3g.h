// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place that includes libntfs-3g. Its headers lack C linkage
// declarations, expect a few system headers first and define min/max macros
// that break the standard library.

#include <cerrno>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/support.h>
#include <ntfs-3g/types.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}

#undef min
#undef max
