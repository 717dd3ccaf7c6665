// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/change_journal.h"

namespace tarnwick::platform {

// FSCTL_READ_USN_JOURNAL needs an open volume handle and administrator
// rights; until it is wired up the journal is read from images only.
DWORD readChangeJournal(char16_t, const std::function<bool(const JournalRecord&)>&,
                        std::vector<JournalDamage>&) {
    return error::NotSupported;
}

} // namespace tarnwick::platform
