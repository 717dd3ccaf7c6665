// SPDX-License-Identifier: GPL-3.0-or-later
#include <dlfcn.h>
#include <yara.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "tarnwick/engine/yara_rules.h"

namespace tarnwick {

namespace {

// Loaded on the first rules, like the type database: most runs use none.
struct Library {
    // Each pointer is filled from the library found at run time and used only through here, so the
    // program starts and runs without the library installed.
    decltype(&::yr_initialize) initialize = nullptr;
    decltype(&::yr_compiler_create) compilerCreate = nullptr;
    decltype(&::yr_compiler_destroy) compilerDestroy = nullptr;
    decltype(&::yr_compiler_set_callback) compilerSetCallback = nullptr;
    decltype(&::yr_compiler_add_string) compilerAddString = nullptr;
    decltype(&::yr_compiler_get_rules) compilerGetRules = nullptr;
    decltype(&::yr_rules_scan_mem) scanMem = nullptr;
    decltype(&::yr_rules_destroy) rulesDestroy = nullptr;
    // True only when every symbol resolved and the initialisation call succeeded; compile checks
    // it before any other use.
    bool ready = false;

    Library() {
        void* handle = ::dlopen(TARNWICK_LIBYARA_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            return;
        }
        // Resolves one symbol into the pointer it is given, cast to that pointer's own type, and
        // reports whether the symbol was found.
        const auto load = [handle](auto& target, const char* name) {
            target =
                reinterpret_cast<std::remove_reference_t<decltype(target)>>(::dlsym(handle, name));
            return target != nullptr;
        };
        // The && chain stops at the first missing symbol, so the initialisation call runs only
        // once every pointer is set.
        ready = load(initialize, "yr_initialize") && load(compilerCreate, "yr_compiler_create") &&
                load(compilerDestroy, "yr_compiler_destroy") &&
                load(compilerSetCallback, "yr_compiler_set_callback") &&
                load(compilerAddString, "yr_compiler_add_string") &&
                load(compilerGetRules, "yr_compiler_get_rules") &&
                load(scanMem, "yr_rules_scan_mem") && load(rulesDestroy, "yr_rules_destroy") &&
                initialize() == ERROR_SUCCESS;
        // When this fails, some pointers may already be set, but ready stays false and nothing
        // calls them.
        if (!ready) {
            ::dlclose(handle);
        }
        // Left loaded (and initialised) for the process's life: rules may
        // outlive any one caller.
    }
};

// A function-local static: the library is opened on the first call only, and C++ initialises it
// once even when threads race to it.
Library& library() {
    static Library instance;
    return instance;
}

// A rule set is matched by one scan at a time (the scan's own thread).
constexpr int scanTimeoutSeconds = 60;

// Owns one compiled rule set and destroys it through the loaded library when the object goes.
class LinuxRules final : public YaraRules {
public:
    explicit LinuxRules(YR_RULES* rules) : rules_(rules, library().rulesDestroy) {
        YR_RULE* rule = nullptr;
        // Counted once here, since the number of rules does not change after compiling.
        yr_rules_foreach(rules, rule) {
            ++count_;
        }
    }

    // Returns the identifiers of the rules that matched, in the order reported; on a timeout or
    // failure it still returns what it gathered and sets error, and on success leaves error as it
    // was.
    std::vector<std::string> match(std::span<const std::uint8_t> bytes,
                                   std::string& error) const override {
        std::vector<std::string> names;
        // Captures nothing, so it converts to the plain function pointer the scan needs; the names
        // vector arrives through user, and every message is answered with continue, so one match
        // does not end the scan.
        const auto callback = [](YR_SCAN_CONTEXT*, int message, void* data, void* user) -> int {
            if (message == CALLBACK_MSG_RULE_MATCHING) {
                static_cast<std::vector<std::string>*>(user)->push_back(
                    static_cast<YR_RULE*>(data)->identifier);
            }
            return CALLBACK_CONTINUE;
        };
        // mutex_ is mutable so that the const match can lock it; threads sharing one rule set take
        // turns.
        const std::lock_guard lock(mutex_);
        const int result =
            library().scanMem(rules_.get(), bytes.data(), bytes.size(), SCAN_FLAGS_FAST_MODE,
                              callback, &names, scanTimeoutSeconds);
        if (result == ERROR_SCAN_TIMEOUT) {
            error = "the YARA rules took longer than " + std::to_string(scanTimeoutSeconds) + " s";
        } else if (result != ERROR_SUCCESS) {
            error = "the YARA scan failed (error " + std::to_string(result) + ")";
        }
        return names;
    }
    std::size_t count() const override { return count_; }

private:
    std::unique_ptr<YR_RULES, decltype(&::yr_rules_destroy)> rules_;
    std::size_t count_ = 0;
    mutable std::mutex mutex_;
};

} // namespace

std::unique_ptr<YaraRules> YaraRules::compile(const std::string& path, std::string& error) {
    Library& yara = library();
    if (!yara.ready) {
        error = "the YARA library (" TARNWICK_LIBYARA_SONAME ") cannot be loaded";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Inserting a buffer that yields no characters sets failbit, so an empty but readable file
    // lands here with in still true; an unopened file has in false.
    if (!in || !(text << in.rdbuf())) {
        // An empty file reads as a failed insertion too: it is no rule set.
        error = in ? "no rules in the file" : "cannot be read";
        return nullptr;
    }
    YR_COMPILER* raw = nullptr;
    if (yara.compilerCreate(&raw) != ERROR_SUCCESS) {
        error = "the YARA compiler cannot be created";
        return nullptr;
    }
    const std::unique_ptr<YR_COMPILER, decltype(&::yr_compiler_destroy)> compiler(
        raw, yara.compilerDestroy);
    // Gathers only error-level messages, each as path:line: message and joined by newlines, e.g.
    // rules.yar:7: followed by the compiler's text; warnings are dropped.
    struct Messages {
        const std::string* path;
        std::string text;
    } messages{&path, {}};
    yara.compilerSetCallback(
        compiler.get(),
        [](int level, const char*, int line, const YR_RULE*, const char* message, void* user) {
            if (level != YARA_ERROR_LEVEL_ERROR) {
                return;
            }
            auto& m = *static_cast<Messages*>(user);
            m.text += (m.text.empty() ? "" : "\n") + *m.path + ":" + std::to_string(line) + ": " +
                      message;
        },
        &messages);
    const std::string source = text.str();
    // source is a named string so its buffer lives through the call; a nonzero result falls back
    // to a generic text when no error message was gathered.
    if (yara.compilerAddString(compiler.get(), source.c_str(), nullptr) != 0) {
        error = messages.text.empty() ? "the rules do not compile" : messages.text;
        return nullptr;
    }
    YR_RULES* rules = nullptr;
    if (yara.compilerGetRules(compiler.get(), &rules) != ERROR_SUCCESS || !rules) {
        error = "the rules do not compile";
        return nullptr;
    }
    return std::make_unique<LinuxRules>(rules);
}

} // namespace tarnwick
