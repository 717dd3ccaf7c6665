#include "../magic_describe.h"

#include <magic.h>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace tarnwick::detail {

namespace {

// A magic cookie is not safe for concurrent use and loading the database costs
// a few milliseconds, so one pair of cookies is kept and calls are serialised.
struct Cookies {
    magic_t mime = nullptr;
    magic_t text = nullptr;
    std::mutex mutex;
    // The database's answers by the bytes asked about: a scan meets the same
    // small streams (a download's zone mark) over and over, and each answer
    // costs the database's whole list of tests.
    std::unordered_map<std::string, MagicAnswer> answers;
    std::size_t answerBytes = 0;

    Cookies() {
        // No decompression, no file-system access: the bytes are all there is.
        constexpr int common = MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_TAR | MAGIC_ERROR;
        mime = magic_open(common | MAGIC_MIME_TYPE);
        text = magic_open(common);
        if (mime && magic_load(mime, nullptr) != 0) {
            magic_close(mime);
            mime = nullptr;
        }
        if (text && magic_load(text, nullptr) != 0) {
            magic_close(text);
            text = nullptr;
        }
    }
    ~Cookies() {
        if (mime) {
            magic_close(mime);
        }
        if (text) {
            magic_close(text);
        }
    }
};

Cookies& cookies() {
    static Cookies instance;
    return instance;
}

} // namespace

std::optional<MagicAnswer> describeWithMagic(std::span<const std::uint8_t> head) {
    auto& c = cookies();
    std::lock_guard lock(c.mutex);
    if (!c.mime || !c.text) {
        return std::nullopt;
    }
    constexpr std::size_t keptHeadBytes = 4096;
    constexpr std::size_t keptBytes = 1u << 20;
    const std::string_view bytes(reinterpret_cast<const char*>(head.data()), head.size());
    const bool keep = bytes.size() <= keptHeadBytes;
    if (keep) {
        if (const auto hit = c.answers.find(std::string(bytes)); hit != c.answers.end()) {
            return hit->second;
        }
    }
    const char* mime = magic_buffer(c.mime, head.data(), head.size());
    const char* text = magic_buffer(c.text, head.data(), head.size());
    if (!mime || !text) {
        return std::nullopt;
    }
    MagicAnswer answer{mime, text};
    if (keep) {
        if (c.answerBytes + bytes.size() > keptBytes) {
            c.answers.clear();
            c.answerBytes = 0;
        }
        c.answers.emplace(std::string(bytes), answer);
        c.answerBytes += bytes.size();
    }
    return answer;
}

} // namespace tarnwick::detail
