// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scan's content hunt: YARA rules (--yara) and a plain pattern (--grep)
// matched over each stream's bytes, read once for both.

#include <QRegularExpression>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/engine/yara_rules.h"

namespace tarnwick::cli {

struct ContentRules {
    std::unique_ptr<YaraRules> yara;
    std::optional<QRegularExpression> grep;
    bool any() const { return yara || grep; }
};

struct ContentMatch {
    std::vector<std::string> rules; // YARA rules that matched
    bool grepMatched = false;
    std::string error; // the stream could not be read whole, or a rule failed
};

// Streams past this size are matched over their head only, and say so.
constexpr std::uint64_t contentRulesMaxBytes = 256ull << 20;

// owner: the file's path as the stream reader takes it ("C:\" for a root).
ContentMatch matchContent(const ContentRules& rules, const std::u16string& owner,
                          const std::u16string& stream);

// The stream's bytes as the pattern sees them: one character per byte
// (Latin-1), so that a pattern finds ASCII text in binary content.
QString grepText(std::span<const std::uint8_t> bytes);

} // namespace tarnwick::cli
