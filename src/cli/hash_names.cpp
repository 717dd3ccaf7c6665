// SPDX-License-Identifier: GPL-3.0-or-later
#include "hash_names.h"

namespace tarnwick::cli {

// Flags are only ever set, never cleared, so repeated names are harmless and earlier choices in
// hashes stay. Names before a bad one are still applied. An empty list returns true.
bool chooseHashes(const std::vector<std::string>& names, HashChoice& hashes, std::string& bad) {
    for (const std::string& name : names) {
        if (name == "md5") {
            hashes.md5 = true;
        } else if (name == "sha256" || name == "sha-256") {
            hashes.sha256 = true;
        } else {
            bad = name;
            return false;
        }
    }
    return true;
}

} // namespace tarnwick::cli
