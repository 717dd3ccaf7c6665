// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The container libraries report a failure as a chain of lines, one per
// call, the innermost (the one that says why) first:
//   libqcow_file_header_read_data: unsupported incompatible features flags: 0x00000008.
//   libqcow_internal_file_open_read: unable to read file header.
//   libqcow_file_open: unable to open file: over.qcow2.
// Their plain sprint gives only the last, outermost line.

#include <string>

namespace tarnwick::sources {

// The first line of a backtrace, without its function name and final full
// stop: "unsupported incompatible features flags: 0x00000008". "unknown
// error" when there is nothing.
std::string innermostCause(const std::string& backtrace);

// The cause of a library's error, which is freed: `print` is the library's
// backtrace function, `release` its free function.
template <typename Error, typename Print, typename Free>
std::string takeError(Error*& error, Print print, Free release) {
    if (!error) {
        return "unknown error";
    }
    char text[4096] = {};
    print(error, text, sizeof text);
    release(&error);
    return innermostCause(text);
}

} // namespace tarnwick::sources
