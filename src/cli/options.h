// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Command-line options as GNU tools read them: long options with "=VALUE" or
// the value as the next argument, shortened to any prefix only one of them
// has, short options, "--" ending the options, "-"
// an operand. A usage error comes back as text saying what was wrong.

#include <map>
#include <string>
#include <vector>

namespace tarnwick::cli {

struct OptionSpec {
    std::string name;      // "--json"
    std::string shortName; // "-q", or empty
    bool takesValue = false;
};

struct ParsedOptions {
    std::multimap<std::string, std::string> values; // by long name, in order
    std::vector<std::string> operands;
    std::string error; // empty when the line was understood

    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::vector<std::string> all(const std::string& name) const;
    // The items of a list option, given once or more ("a,b" and "c"), in
    // order; an empty item stays, to be refused by whoever knows the names.
    std::vector<std::string> items(const std::string& name) const;
};

ParsedOptions parseOptions(const std::vector<std::string>& args,
                           const std::vector<OptionSpec>& specs);

} // namespace tarnwick::cli
