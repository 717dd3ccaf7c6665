// SPDX-License-Identifier: GPL-3.0-or-later
#include "../magic_describe.h"

#include <dlfcn.h>
#include <magic.h>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace tarnwick::detail {

namespace {

// The library is loaded on the first question, not when the program starts:
// most runs never ask one. Without it, nothing is described by it.
struct Library {
    decltype(&::magic_open) open = nullptr;
    decltype(&::magic_load) load = nullptr;
    decltype(&::magic_buffer) buffer = nullptr;
    decltype(&::magic_close) close = nullptr;

    Library() {
        void* handle = ::dlopen(TARNWICK_LIBMAGIC_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            return;
        }
        open = reinterpret_cast<decltype(open)>(::dlsym(handle, "magic_open"));
        load = reinterpret_cast<decltype(load)>(::dlsym(handle, "magic_load"));
        buffer = reinterpret_cast<decltype(buffer)>(::dlsym(handle, "magic_buffer"));
        close = reinterpret_cast<decltype(close)>(::dlsym(handle, "magic_close"));
        if (!open || !load || !buffer || !close) {
            open = nullptr;
            ::dlclose(handle);
        }
    }
};

// A magic cookie is not safe for concurrent use and loading the database costs
// a few milliseconds, so one pair of cookies is kept and calls are serialised.
struct Cookies {
    Library magic;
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
        if (!magic.open) {
            return;
        }
        mime = magic.open(common | MAGIC_MIME_TYPE);
        text = magic.open(common);
        if (mime && magic.load(mime, nullptr) != 0) {
            magic.close(mime);
            mime = nullptr;
        }
        if (text && magic.load(text, nullptr) != 0) {
            magic.close(text);
            text = nullptr;
        }
    }
    ~Cookies() {
        if (mime) {
            magic.close(mime);
        }
        if (text) {
            magic.close(text);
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
    const char* mime = c.magic.buffer(c.mime, head.data(), head.size());
    const char* text = c.magic.buffer(c.text, head.data(), head.size());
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
