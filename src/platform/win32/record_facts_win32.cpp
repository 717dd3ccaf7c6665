// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/record_facts.h"

namespace tarnwick::platform {

// The record's fields need the volume opened raw (or FSCTL_GET_NTFS_FILE_RECORD),
// which asks for rights a user may lack: the facts stay unknown here.
DWORD fileRecordFactsOf(const Path&, FileRecordFacts& facts) {
    facts = FileRecordFacts{};
    return error::NotSupported;
}

} // namespace tarnwick::platform
