// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/platform/change_journal.h"

#include "drive_table.h"
#include "ntfs/libntfs3g/ntfs_volume.h"
#include "ntfs/usn_record.h"
#include "platform/posix/errors.h"

namespace tarnwick::platform {

DWORD readChangeJournal(char16_t letter, const std::function<bool(const JournalRecord&)>& record,
                        std::vector<JournalDamage>& damage) {
    // Clears any earlier detail so that an error returned here carries only this call's detail.
    platform::posix::clearErrorDetail();
    // A letter with no attached volume gives PathNotFound.
    const auto volume = imagefs::DriveTable::instance().volume(letter);
    if (!volume) {
        return error::PathNotFound;
    }
    // Only an image or device read here has its $Extend folder at hand.
    auto* ntfs = dynamic_cast<ntfs::NtfsVolume*>(volume.get());
    if (!ntfs) {
        platform::posix::setErrorDetail("the change journal is read from images and devices only");
        return error::NotSupported;
    }
    // The scanner gets each chunk of journal bytes with its offset, passes records to the callback
    // and puts damage into the vector.
    ntfs::UsnJournalScanner scanner(record, damage);
    const DWORD err =
        ntfs->readJournal([&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
            return scanner.feed(offset, bytes);
        });
    // finish runs whatever readJournal returned, so the scanner closes out what it was fed before
    // err goes back.
    scanner.finish();
    return err;
}

} // namespace tarnwick::platform
