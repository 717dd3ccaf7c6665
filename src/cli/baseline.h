// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A previous report to compare a scan with: scan --json's JSON Lines or the
// window's JSON export (an array whose objects name the file "path"). A
// stream is new when the report has no stream of its file and name, changed
// when its size or SHA-256 differs (SHA-256 only when the report has one).
//
// The report is untrusted input: load() reads all of it or nothing and says
// which line is wrong.

#include <cstdint>
#include <string>
#include <unordered_map>

class QJsonObject;

namespace tarnwick::cli {

class Baseline {
public:
    enum class Change { Same, New, Changed };

    // Empty on success, else why the report cannot serve ("LINE: reason").
    std::string load(const std::string& path);

    // Marks the stream seen and says how it differs from the report.
    Change compare(const std::u16string& file, const std::u16string& stream, std::int64_t size,
                   const std::string& sha256);
    // The report's streams no compare() has seen.
    std::size_t unseen() const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::int64_t size = 0;
        std::string sha256; // empty: not in the report
        bool seen = false;
    };
    std::string add(const QJsonObject& object);
    std::unordered_map<std::u16string, Entry> entries_;
};

} // namespace tarnwick::cli
