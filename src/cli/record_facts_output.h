// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record facts (reference, times, attributes, stream residency and
// flags) added to the JSON and CSV lines of the scan and streams verbs, and
// the bodyfile lines of scan --bodyfile.

#include <string>

#include "session.h"
#include "tarnwick/platform/record_facts.h"

namespace tarnwick::cli {

// The facts of one file at a time: a file's streams come one after another,
// so its record is read once. A file whose record cannot be read is reported
// once through the session (and fails the verb); a platform that cannot
// read records leaves the facts unknown in silence.
class RecordFactsReader {
public:
    explicit RecordFactsReader(Session& session) : session_(session) {}
    // `file`: a volume path ("C:\dir\a", "C:\" for the root).
    const platform::FileRecordFacts& of(const std::u16string& file);
    bool failed() const { return failed_; }

private:
    Session& session_;
    std::u16string file_;
    bool have_ = false;
    bool failed_ = false;
    platform::FileRecordFacts facts_;
};

// The JSON line `line` ("{...}\n") with the stream's facts added at its end.
std::string withFactsJson(std::string line, const platform::FileRecordFacts& facts,
                          const std::u16string& stream);
// A CSV header or row ("...\r\n") with the facts' columns added at its end.
std::string withFactsCsvHeader(std::string header);
std::string withFactsCsv(std::string row, const platform::FileRecordFacts& facts,
                         const std::u16string& stream);
// The bodyfile line of a stream of `file` (a volume path); empty when the
// facts are unknown.
std::string bodyfileLineOf(const std::u16string& file, const std::u16string& stream,
                           const platform::FileRecordFacts& facts);

} // namespace tarnwick::cli
