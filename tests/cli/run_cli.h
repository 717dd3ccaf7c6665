// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the command-line companion in this process, with fresh drive letters,
// and collects its status and both outputs.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {

struct Result {
    int status;
    std::string out;
    std::string err;
};

inline Result runCli(std::vector<std::string> args) {
    platform::detachAll();
    args.insert(args.begin(), "tarnwick-cli");
    std::vector<const char*> argv;
    for (const auto& a : args) {
        argv.push_back(a.c_str());
    }
    std::ostringstream out, err;
    const int status = run(int(argv.size()), argv.data(), out, err);
    platform::detachAll();
    return {status, out.str(), err.str()};
}

// The output with each line's record-fact members taken out (they hold the
// times a fixture was made at), so that the rest compares exactly.
inline std::string withoutRecordFacts(const std::string& text) {
    static const std::regex facts(R"(,"attribute_id":.*?,"si_before_fn":(true|false|null))");
    return std::regex_replace(text, facts, "");
}

} // namespace tarnwick::cli
