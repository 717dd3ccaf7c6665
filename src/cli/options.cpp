// SPDX-License-Identifier: GPL-3.0-or-later
#include "options.h"

namespace tarnwick::cli {

// Returns the values given for one long name, in the order they were given, because a multimap
// keeps equal keys in insertion order. A name never given yields an empty vector; a flag yields
// one empty string per use.
std::vector<std::string> ParsedOptions::all(const std::string& name) const {
    std::vector<std::string> out;
    const auto [first, last] = values.equal_range(name);
    for (auto it = first; it != last; ++it) {
        out.push_back(it->second);
    }
    return out;
}

std::vector<std::string> ParsedOptions::items(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& list : all(name)) {
        std::size_t start = 0;
        for (;;) {
            const auto comma = list.find(',', start);
            // With no comma left, substr(start, npos) takes the rest of the string. So "a,,b"
            // gives "a", "", "b", and an empty value gives one empty item.
            out.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return out;
}

// Walks the arguments left to right and returns at the first usage error, with error set and
// whatever was parsed before it.
ParsedOptions parseOptions(const std::vector<std::string>& args,
                           const std::vector<OptionSpec>& specs) {
    ParsedOptions parsed;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-", anything not starting with '-', and every argument after "--" is an operand.
        if (!options || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options = false;
            continue;
        }
        // Only long options may carry "=VALUE"; for a short option the whole argument is the name,
        // so "-q=x" is reported as unknown.
        const bool isLong = arg.rfind("--", 0) == 0;
        const auto equals = isLong ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const OptionSpec* spec = nullptr;
        for (const auto& s : specs) {
            // Matches the long or short name exactly. The loop does not stop at a match, so when
            // two specs share a name the later one wins.
            if (s.name == name || (!s.shortName.empty() && s.shortName == name)) {
                spec = &s;
            }
        }
        // As getopt_long: a long option may be shortened to any prefix that
        // only one option has.
        std::vector<const OptionSpec*> prefixed;
        for (const auto& s : specs) {
            // Prefixes are tried only when there is no exact match, the option is long, and the
            // name is more than "--". With --json and --jobs, "--j" is ambiguous and "--js" picks
            // --json.
            if (!spec && isLong && name.size() > 2 && s.name.rfind(name, 0) == 0) {
                prefixed.push_back(&s);
            }
        }
        if (prefixed.size() == 1) {
            spec = prefixed.front();
        } else if (prefixed.size() > 1) {
            parsed.error = "option '" + name + "' is ambiguous; possibilities:";
            for (const auto* s : prefixed) {
                parsed.error += " '" + s->name + "'";
            }
            return parsed;
        }
        if (!spec) {
            parsed.error = "unknown option '" + name + "'";
            return parsed;
        }
        if (!spec->takesValue) {
            if (equals != std::string::npos) {
                parsed.error = "option '" + spec->name + "' takes no value";
                return parsed;
            }
            // Flags are stored under the long name with an empty value, so has() finds them
            // however they were spelled.
            parsed.values.emplace(spec->name, std::string());
            continue;
        }
        if (equals != std::string::npos) {
            parsed.values.emplace(spec->name, arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it starts with '-': "--out -x"
            // gives the value "-x".
            parsed.values.emplace(spec->name, args[++i]);
        } else {
            parsed.error = "option '" + spec->name + "' needs a value";
            return parsed;
        }
    }
    return parsed;
}

} // namespace tarnwick::cli
