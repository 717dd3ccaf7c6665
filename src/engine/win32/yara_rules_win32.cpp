// SPDX-License-Identifier: GPL-3.0-or-later
#include "tarnwick/engine/yara_rules.h"

namespace tarnwick {

// The Windows build carries no YARA library.
std::unique_ptr<YaraRules> YaraRules::compile(const std::string&, std::string& error) {
    error = "YARA rules are not available in this build";
    return nullptr;
}

} // namespace tarnwick
