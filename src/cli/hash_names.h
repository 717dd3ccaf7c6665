// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The digests a verb is asked for by name (hash --algo, scan --hash).

#include <string>
#include <vector>

#include "tarnwick/engine/stream_facts.h"

namespace tarnwick::cli {

// md5 and sha256 (also written sha-256) into `hashes`; false with the first
// other name in `bad`.
bool chooseHashes(const std::vector<std::string>& names, HashChoice& hashes, std::string& bad);

} // namespace tarnwick::cli
