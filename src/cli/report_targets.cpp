// SPDX-License-Identifier: GPL-3.0-or-later
#include "report_targets.h"

#include <fstream>
#include <iostream>
#include <set>

#include "output.h"
#include "tarnwick/engine/json_object.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/text.h"
#include "tarnwick/platform/volume.h"
#include "tarnwick/platform/volume_sources.h"

namespace tarnwick::cli {

namespace {

// "1234-5" -> 1234 | 5 << 48; 0 when malformed. A report always carries the
// sequence number where the volume has one, so "1234" alone is taken as
// given (the delete then checks the record only).
std::uint64_t parseReference(const std::u16string& text) {
    // Both parts are read as decimal digits only, so a sign, a space or any other character ends
    // the number where it stands.
    std::uint64_t record = 0, sequence = 0;
    std::size_t at = 0;
    // Reads one run of digits at `at` into value and moves `at` past it. It fails when the run is
    // empty or when value passes limit; the check after each digit keeps value below limit * 10 +
    // 10, far inside 64 bits.
    const auto number = [&](std::uint64_t limit, std::uint64_t& value) {
        const std::size_t start = at;
        for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
            value = value * 10 + (text[at] - u'0');
            if (value > limit) {
                return false;
            }
        }
        return at > start;
    };
    // The record may use 48 bits only, since the sequence number takes the 16 bits above it in the
    // packed value.
    if (!number((std::uint64_t(1) << 48) - 1, record)) {
        return 0;
    }
    // The "-SEQUENCE" part is optional; with no dash, sequence stays 0 and the value is the record
    // alone.
    if (at < text.size() && text[at] == u'-') {
        ++at;
        if (!number(0xFFFF, sequence)) {
            return 0;
        }
    }
    // Anything after the numbers makes the whole text malformed. Example: "1234-5" gives 1234 | 5
    // << 48, while "1234-5x" gives 0. Both "0" and "0-0" also give 0, so they read as no
    // reference.
    return at == text.size() ? record | sequence << 48 : 0;
}

} // namespace

ReportTargets readReportTargets(const Source& source, const std::string& report) {
    ReportTargets result;
    std::ifstream file;
    if (report != "-") {
        file.open(report, std::ios::binary);
        if (!file) {
            result.error = report + ": cannot be read";
            return result;
        }
    }
    // With "-" the stream stays unopened and standard input is read instead.
    std::istream& in = report == "-" ? std::cin : file;
    // Each (file, stream) pair is kept once, at its first row.
    std::set<std::pair<std::u16string, std::u16string>> seen;
    std::string line;
    // The count includes blank lines, so every message names the report's real line.
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        const std::string where = report + ":" + std::to_string(number) + ": ";
        std::string why;
        const auto object = parseJsonObject(line, why);
        // This stops the whole read: the rows already taken are dropped along with the rest.
        if (!object) {
            // A damaged report may list anything: none of it is acted on.
            result.error = where + "not a JSON object (" + why + ")";
            return result;
        }
        const auto fileMember = jsonStringMember(*object, "file");
        const auto name = jsonStringMember(*object, "stream");
        if (!fileMember || !name) {
            result.error = where + "not a line of scan --json (no \"file\" and \"stream\")";
            return result;
        }
        // The scan writes the root as "C:", as its plain output joins "C:" and ":name".
        std::u16string fileName = *fileMember;
        if (fileName.size() == 2 && fileName[1] == u':') {
            fileName += u'\\';
        }
        const auto filePath = &fileName;
        const std::u16string path = *filePath + u":" + *name;
        const auto refuse = [&](std::string reason) {
            result.refused.push_back({path, std::move(reason)});
        };
        // The row's file must be a drive-letter path "X:\..." on one of the source's own letters.
        // Anything else is refused for this row only, and reading goes on.
        if (filePath->size() < 3 || (*filePath)[1] != u':' || (*filePath)[2] != u'\\' ||
            source.letters.find((*filePath)[0]) == std::u16string::npos) {
            refuse("not a path on this source's volumes");
            continue;
        }
        if (!platform::isAddressableName(*name)) {
            refuse("not a stream name a delete can take");
            continue;
        }
        const auto referenceText = jsonStringMember(*object, "reference");
        // A missing reference and a malformed one both come out as 0 and are refused alike.
        const std::uint64_t reference = referenceText ? parseReference(*referenceText) : 0;
        if (reference == 0) {
            refuse("the report gives no file reference for it, and a report's row is never "
                   "deleted by its path alone");
            continue;
        }
        platform::Path now;
        // The reference is looked up on the row's own volume. A failure is stored as the
        // platform's last error so that lastErrorText can word it.
        if (const platform::DWORD err = platform::pathOfReference((*filePath)[0], reference, now)) {
            platform::currentPlatform().setLastError(err);
            refuse("file reference " + platform::toUtf8(*referenceText) + ": " + lastErrorText());
            continue;
        }
        // The lookup must give exactly the row's path; if the record now holds another file, the
        // row is refused.
        if (now != *filePath) {
            refuse("file reference " + platform::toUtf8(*referenceText) + " is now " +
                   shellQuoted(now) + ", not the report's file");
            continue;
        }
        // A repeated row is dropped without a refusal.
        if (seen.emplace(*filePath, *name).second) {
            result.targets.push_back({*filePath, *name, reference});
        }
    }
    // bad() tells a read failure apart from the normal end of input. The rows read so far stay in
    // result, but error is set.
    if (in.bad()) {
        result.error = report + ": reading failed";
    }
    return result;
}

} // namespace tarnwick::cli
