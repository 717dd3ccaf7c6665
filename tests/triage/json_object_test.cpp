// SPDX-License-Identifier: GPL-3.0-or-later
// Reports and manifests read back: exact names, and nothing half-understood.
#include <gtest/gtest.h>

#include "tarnwick/engine/json_object.h"
#include "tarnwick/engine/kept_streams.h"
#include "tarnwick/engine/text_forms.h"

namespace tarnwick {
namespace {

TEST(JsonObject, NamesComeBackAsTheExactUnitsTheyWereWrittenWith) {
    for (const std::u16string& name :
         {std::u16string(u"plain"), std::u16string(u"\x05Summary"),
          std::u16string(u"a\"b\\c\r\n\t"), std::u16string(u"\xD800x"), std::u16string(u"x\xDFFF"),
          std::u16string(u"日本\U0001F600")}) {
        std::string why;
        // Any parse failure is explained in why, which the assertion below prints.
        const auto object = parseJsonObject("{\"stream\":" + jsonString(name) + "}", why);
        ASSERT_TRUE(object) << why;
        // Each name is written with jsonString and read back; it must equal the original UTF-16
        // units exactly, including a lone high surrogate, a lone low surrogate, control characters
        // and a pair outside the basic plane.
        EXPECT_EQ(jsonStringMember(*object, "stream"), name);
    }
}

TEST(JsonObject, NestedValuesArePassedOverAndMalformedLinesRefused) {
    std::string why;
    const auto object = parseJsonObject(
        R"({"file":"C:\\a","zone":{"ZoneId":3,"x":[1,{"y":null}]},"size":12,"ok":true})", why);
    ASSERT_TRUE(object) << why;
    // The doubled backslash in the raw JSON reads back as one backslash.
    EXPECT_EQ(jsonStringMember(*object, "file"), u"C:\\a");
    EXPECT_EQ(object->at("size").kind, JsonMember::Kind::Number);
    // zone holds an object, so asking for it as a string yields nothing instead of a half-read
    // value.
    EXPECT_FALSE(jsonStringMember(*object, "zone"));
    for (const char* bad :
         {"", "[]", "{", R"({"a":1,})", R"({"a":1} x)", R"({"a":"\q"})", R"({"a":"\u12"})",
          "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}", R"({"a":1,"a":2})", R"({"a":nul})", R"({a:1})"}) {
        EXPECT_FALSE(parseJsonObject(bad, why)) << bad;
    }
}

TEST(KeptStreams, AManifestLineReadsBackAndOnlyOurCopyNamesPass) {
    KeptStream kept;
    kept.volumeSerial = 0x5E17F53F3CF3CA58ull;
    // 3 << 48 is 844424930131968, so the reference is 844424930132032: 64 in the low bits, 3 from
    // bit 48 up.
    kept.reference = 64 | std::uint64_t(3) << 48;
    kept.file = u"C:\\a.txt";
    // Markup, a terminal escape sequence and a lone surrogate in the stream name must all survive
    // the manifest line unchanged.
    kept.stream = u"<b>\x1b[31m\xD800";
    kept.size = 4;
    kept.sha256 = std::string(64, 'a');
    kept.time = "2026-12-16T01:30:00Z";
    kept.copy = "64-3.1";
    std::string why;
    const auto back = parseManifestLine(manifestLine(kept), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->volumeSerial, kept.volumeSerial);
    EXPECT_EQ(back->reference, kept.reference);
    EXPECT_EQ(back->stream, kept.stream);
    EXPECT_EQ(back->copy, kept.copy);
    // By these cases, the accepted shape is digits, '-', digits, '.', digits.
    for (const char* name : {"64-3.1", "0-1.999999999"}) {
        EXPECT_TRUE(isKeptCopyName(name)) << name;
    }
    // Refused: an empty name, any path part, a missing or misplaced part, a trailing dot, space or
    // newline, and the manifest's own file name.
    for (const char* name : {"", "../64-3.1", "64-3.1/..", "/etc/passwd", "64-3", "64.1-3", "-3.1",
                             "64-3.", "64-3.1 ", "manifest.jsonl", "64-3.1\n"}) {
        EXPECT_FALSE(isKeptCopyName(name)) << name;
    }
}

} // namespace
} // namespace tarnwick
