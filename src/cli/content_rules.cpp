// SPDX-License-Identifier: GPL-3.0-or-later
#include "content_rules.h"

#include "tarnwick/engine/ads.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::cli {

// Each byte maps to the code point of the same value, with no UTF-8 decoding, so no byte sequence
// is dropped or merged and match offsets line up with byte offsets.
QString grepText(std::span<const std::uint8_t> bytes) {
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()),
                               qsizetype(bytes.size()));
}

ContentMatch matchContent(const ContentRules& rules, const std::u16string& owner,
                          const std::u16string& stream) {
    ContentMatch result;
    std::vector<std::uint8_t> bytes;
    bool truncated = false;
    try {
        const bool opened = TFileADS(owner).ReadStreamChunks(
            u":" + stream,
            [&](std::span<const std::uint8_t> chunk) {
                // room cannot underflow: once the buffer holds contentRulesMaxBytes the callback
                // returns false, so bytes.size() never exceeds the limit. With 10 bytes of room, a
                // 64 KiB chunk adds 10 bytes, sets truncated and stops the read.
                const std::size_t room = contentRulesMaxBytes - bytes.size();
                bytes.insert(bytes.end(), chunk.begin(),
                             chunk.begin() + std::ptrdiff_t(std::min(room, chunk.size())));
                truncated = chunk.size() > room;
                return !truncated;
            },
            contentRulesMaxBytes + 1);
        // A stream that could not be opened reports the platform's last error and is not matched
        // at all.
        if (!opened) {
            auto& p = platform::currentPlatform();
            result.error = platform::toUtf8(p.systemErrorMessage(p.lastError()));
            return result;
        }
    } catch (const StreamReadError& e) {
        auto& p = platform::currentPlatform();
        result.error = platform::toUtf8(p.systemErrorMessage(e.code()));
        return result;
    }
    // Both matchers run over the same buffer, so the stream is read once for both.
    if (rules.yara) {
        std::string error;
        result.rules = rules.yara->match(bytes, error);
        result.error = error;
    }
    if (rules.grep) {
        result.grepMatched = rules.grep->match(grepText(bytes)).hasMatch();
    }
    // The truncation notice only fills an empty error, so a read or rule failure is never hidden
    // behind it. 256 MiB shifted right by 20 prints as 256.
    if (truncated && result.error.empty()) {
        result.error = "larger than " + std::to_string(contentRulesMaxBytes >> 20) +
                       " MiB: only its head was matched";
    }
    return result;
}

} // namespace tarnwick::cli
