// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The streams a scan's JSON report lists, as things to delete. A report is
// a file from elsewhere and may be old: every row must name its file's MFT
// reference, and that reference must still lead to the path the row gives
// (record, sequence number and path all agree); a row that does not is
// refused with the reason, never acted on by its path alone.

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace tarnwick::cli {

// One stream to delete: its file, its exact name, and the file reference the
// delete must still find there (0: none given, the path as it stands).
struct StreamTarget {
    std::u16string file; // "C:\dir\f", "C:\" for the root
    std::u16string name;
    std::uint64_t reference = 0;
    std::u16string path() const { return file + u":" + name; }
};

// A row of the report that cannot be acted on, and why.
struct RefusedRow {
    std::u16string path; // as the row gives it
    std::string reason;
};

struct ReportTargets {
    std::vector<StreamTarget> targets; // in report order, each once
    std::vector<RefusedRow> refused;
    std::string error; // the report as a whole cannot be used: nothing is
};

// Reads the report at the host path `report` ("-" for standard input) for
// the volumes of `source`.
ReportTargets readReportTargets(const Source& source, const std::string& report);

} // namespace tarnwick::cli
