// SPDX-License-Identifier: GPL-3.0-or-later
#include "record_facts_output.h"

#include <cstdlib>
#include <string_view>

#include "output.h"
#include "tarnwick/engine/record_facts_text.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"

namespace tarnwick::cli {

// Caches the facts of the last file asked for: a run of calls for one file reads its record once,
// but files taken in turn are read again each time. A failed read is cached too, so it is reported
// once per run.
const platform::FileRecordFacts& RecordFactsReader::of(const std::u16string& file) {
    if (have_ && file == file_) {
        return facts_;
    }
    file_ = file;
    have_ = true;
    // TARNWICK_RECORD_FACTS=0 leaves them unknown, for measuring their cost.
    static const bool off = [] {
        const char* env = std::getenv("TARNWICK_RECORD_FACTS");
        return env && std::string_view(env) == "0";
    }();
    if (off) {
        facts_ = {};
        return facts_;
    }
    const platform::DWORD err = platform::fileRecordFactsOf(file, facts_);
    // NotSupported is passed over with no message and without setting failed_; any other error is
    // reported and sets failed_.
    if (err != 0 && err != platform::error::NotSupported) {
        platform::currentPlatform().setLastError(err);
        session_.error(printable(file) + ": its record cannot be read: " + lastErrorText());
        failed_ = true;
    }
    return facts_;
}

// Inserts the members before the last '}', so the line end of "{...}\n" stays after the object. A
// line with no '}' is returned unchanged.
std::string withFactsJson(std::string line, const platform::FileRecordFacts& facts,
                          const std::u16string& stream) {
    const auto close = line.rfind('}');
    if (close == std::string::npos) {
        return line;
    }
    line.insert(close,
                streamFactsJsonMembers(streamFactsOf(facts, stream)) + fileFactsJsonMembers(facts));
    return line;
}

namespace {

std::string beforeLineEnd(std::string row, const std::string& added) {
    // Inserts before the last CRLF; a row without one has the text appended at its end.
    const auto end = row.rfind("\r\n");
    row.insert(end == std::string::npos ? row.size() : end, added);
    return row;
}

} // namespace

std::string withFactsCsvHeader(std::string header) {
    std::string added;
    for (const auto& column : recordFactsCsvColumns()) {
        added += "," + column;
    }
    return beforeLineEnd(std::move(header), added);
}

std::string withFactsCsv(std::string row, const platform::FileRecordFacts& facts,
                         const std::u16string& stream) {
    std::string added;
    for (const auto& value : recordFactsCsvValues(facts, streamFactsOf(facts, stream))) {
        added += "," + csvField(value);
    }
    return beforeLineEnd(std::move(row), added);
}

std::string bodyfileLineOf(const std::u16string& file, const std::u16string& stream,
                           const platform::FileRecordFacts& facts) {
    const platform::StreamRecordFacts* s = streamFactsOf(facts, stream);
    // Returns empty when there are no facts for the stream, or when the file is too short to hold
    // a drive prefix.
    if (!s || file.size() < 2) {
        return {};
    }
    // "C:/dir/a:s" as `fls -m C:` names it; the root's own streams are
    // "C:/.:s" there.
    std::u16string name = file.substr(0, 2);
    std::u16string rest = file.substr(2);
    // "C:\dir\a" with stream "s" becomes "C:/dir/a:s"; the root "C:\" loses its backslash here and
    // becomes "C:/.".
    while (!rest.empty() && rest.back() == u'\\') {
        rest.pop_back();
    }
    name += rest.empty() ? u"/." : rest;
    for (auto& c : name) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    return bodyfileLine(platform::toUtf8(name + u":" + stream), facts, *s);
}

} // namespace tarnwick::cli
