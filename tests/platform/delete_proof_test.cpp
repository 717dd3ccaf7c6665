// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule that makes a stream delete count as done, over the hostile
// re-reads every volume kind can meet.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tarnwick/platform/delete_proof.h"

namespace tarnwick::platform {
namespace {

// Wraps a file reference and its streams, passing false as the first member of the stream list.
StreamsSeen seen(std::uint64_t reference, std::vector<StreamInfo> streams) {
    return {reference, {false, std::move(streams)}};
}

TEST(DeleteProof, OnlyTheNamedStreamGoneFromTheSameFileCounts) {
    // The reused-record case keeps the low bits 40 but changes the top part from 3 to 4.
    const StreamsSeen before = seen(40 | 3ull << 48, {{u"", 10}, {u"one", 1}, {u"two", 22}});
    struct Case {
        const char* what;
        std::optional<StreamsSeen> after;
        std::vector<std::u16string> deleted;
        const char* reason; // nullptr: proven
    };
    const std::vector<Case> cases = {
        {"the stream gone, the rest as before",
         seen(40 | 3ull << 48, {{u"", 10}, {u"two", 22}}),
         {u"one"},
         nullptr},
        {"another stream appeared meanwhile: the delete itself is still proven",
         seen(40 | 3ull << 48, {{u"", 10}, {u"two", 22}, {u"new", 5}}),
         {u"one"},
         nullptr},
        {"two deletes on one file", seen(40 | 3ull << 48, {{u"", 10}}), {u"one", u"two"}, nullptr},
        {"the stream is still there", before, {u"one"}, "is still there"},
        {"another stream vanished with it",
         seen(40 | 3ull << 48, {{u"", 10}}),
         {u"one"},
         "'two' is gone as well"},
        {"the main data vanished",
         seen(40 | 3ull << 48, {{u"two", 22}}),
         {u"one"},
         "the main data is gone"},
        {"another stream changed size",
         seen(40 | 3ull << 48, {{u"", 10}, {u"two", 2}}),
         {u"one"},
         "changed size from 22 to 2"},
        {"the re-read came back empty", seen(40 | 3ull << 48, {}), {u"one"}, "is gone as well"},
        {"the file could not be read again", std::nullopt, {u"one"}, "could not be read again"},
        {"the path now leads to a reused record",
         seen(40 | 4ull << 48, {{u"", 10}, {u"two", 22}}),
         {u"one"},
         "another file"},
        {"the named stream was not there before (another stream gone instead)",
         seen(40 | 3ull << 48, {{u"", 10}, {u"two", 22}}),
         {u"ONE"},
         "was not there before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In these cases, proof holds only when each deleted name existed before and is absent
        // after on the same reference. The main data must remain and every other old stream must
        // keep its size; new streams do not matter. Names are compared in exact case, so "ONE"
        // does not match "one".
        const DeleteProof proof = proveDelete(before, c.after, c.deleted);
        if (!c.reason) {
            EXPECT_TRUE(proof.proven) << proof.reason;
        } else {
            EXPECT_FALSE(proof.proven);
            // Only a key phrase of the reason is checked, so the wording around it may change.
            EXPECT_NE(proof.reason.find(c.reason), std::string::npos) << proof.reason;
        }
    }
}

} // namespace
} // namespace tarnwick::platform
