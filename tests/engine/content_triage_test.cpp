// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwick/engine/content_kind.h"
#include "tarnwick/engine/zone_identifier.h"

namespace tarnwick {
namespace {

// Tests the two content checks on stream bytes. parseZoneIdentifier accepts only a real zone mark
// and otherwise names the problem, and classifyContent sorts a stream's first bytes into a
// category with a description and a MIME type. bytes turns test text into the byte vector both
// functions take.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(ZoneIdentifier, DecodesAMarkAndRefusesWhatOnlyBorrowsTheName) {
    // A leading UTF-8 byte-order mark is allowed. Six key lines give six fields in order. The
    // unknown Custom key is kept with spaces trimmed from both its key and its value.
    const auto mark = parseZoneIdentifier(bytes("\xEF\xBB\xBF[ZoneTransfer]\r\n"
                                                "ZoneId=3\r\n"
                                                "ReferrerUrl=https://example.com/a?b=c\r\n"
                                                "HostUrl=https://dl.example.com/x.exe\r\n"
                                                "LastWriterPackageFamilyName=Microsoft.Edge\r\n"
                                                "AppZoneId=4\r\n"
                                                "Custom = kept as is \r\n"));
    ASSERT_TRUE(mark.isMark) << mark.problem;
    EXPECT_EQ(mark.zoneId, 3);
    EXPECT_EQ(mark.zoneName, "Internet");
    EXPECT_EQ(mark.referrerUrl, "https://example.com/a?b=c");
    EXPECT_EQ(mark.hostUrl, "https://dl.example.com/x.exe");
    EXPECT_EQ(mark.lastWriterPackageFamilyName, "Microsoft.Edge");
    EXPECT_EQ(mark.appZoneId, "4");
    // Besides the named members, fields keeps every key line in file order; the sixth is Custom.
    ASSERT_EQ(mark.fields.size(), 6u);
    EXPECT_EQ(mark.fields.back(), (std::pair<std::string, std::string>("Custom", "kept as is")));

    // LF line ends, a lower-case section name and no trailing newline are still a mark.
    EXPECT_TRUE(parseZoneIdentifier(bytes("[zonetransfer]\nZoneId=0")).isMark);
    EXPECT_EQ(zoneName(0), "My Computer");
    EXPECT_EQ(zoneName(4), "Restricted sites");
    EXPECT_EQ(zoneName(7), "Unknown zone");

    struct Case {
        std::string content;
        const char* problem;
    };
    // Each case names a part of the expected problem text. Spaces of zoneMarkMaxBytes after a
    // valid mark push it over the size limit. A NUL byte, or a 0xC3 lead byte followed by '(' (not
    // valid UTF-8), counts as binary. A second section, a line that is not key=value, a missing
    // section header, and a repeated section header are all "other than" a mark. A negative ZoneId
    // is "not a number", and a second ZoneId is "twice".
    const Case notMarks[] = {
        {"", "empty"},
        {"[ZoneTransfer]\r\nZoneId=3\r\n" + std::string(zoneMarkMaxBytes, ' '), "too large"},
        {std::string("[ZoneTransfer]\r\nZoneId=3\r\n\0MZ", 29), "binary"},
        {"[ZoneTransfer]\r\nZoneId=3\r\n\xC3(", "binary"},
        {"[ZoneTransfer]\r\nZoneId=3\r\n[Other]\r\nx=1\r\n", "other than"},
        {"[ZoneTransfer]\r\nZoneId=3\r\npowershell -enc AAAA\r\n", "other than"},
        {"ZoneId=3\r\n", "other than"},
        {"[ZoneTransfer]\r\nHostUrl=x\r\n", "no ZoneId"},
        {"[ZoneTransfer]\r\nZoneId=three\r\n", "not a number"},
        {"[ZoneTransfer]\r\nZoneId=-1\r\n", "not a number"},
        {"[ZoneTransfer]\r\nZoneId=3\r\nZoneId=0\r\n", "twice"},
        {"[ZoneTransfer]\r\nZoneId=3\r\n[ZoneTransfer]\r\n", "other than"},
    };
    for (const auto& c : notMarks) {
        const auto parsed = parseZoneIdentifier(bytes(c.content));
        EXPECT_FALSE(parsed.isMark) << c.content;
        EXPECT_NE(parsed.problem.find(c.problem), std::string::npos)
            << c.content << " -> " << parsed.problem;
    }

    // The name match ignores case but must be exact, so a suffixed name is not a mark.
    EXPECT_TRUE(isZoneIdentifierName(u"zone.IDENTIFIER"));
    EXPECT_FALSE(isZoneIdentifierName(u"Zone.Identifier2"));
}

// Heads that must be flagged whatever libmagic thinks of them, and heads that
// must not.
TEST(ContentKind, FlagsExecutableAndScriptContentByItsBytes) {
    // A minimal PE file: "MZ", then offset 0x3C holds 0x40, where the "PE\0\0" signature sits. It
    // needs 0x60 bytes so that all of these fit.
    std::string pe(0x60, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = 0x40;
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    // PowerShell text as UTF-16 with the low byte first, after its byte-order mark. It must still
    // be found as a script.
    std::string utf16Script = "\xFF\xFE";
    for (char c : std::string("Get-ChildItem $env:TEMP | Remove-Item")) {
        utf16Script += c;
        utf16Script += '\0';
    }
    struct Case {
        std::string head;
        ContentCategory category;
        const char* descriptionHas;
    };
    // An empty description part matches any description, so those cases check only the category.
    const Case cases[] = {
        {"", ContentCategory::Empty, "empty"},
        {"MZ\x90", ContentCategory::Executable, "MZ"},
        {pe, ContentCategory::Executable, "PE"},
        {std::string("\x7F"
                     "ELF\x02\x01\x01\0",
                     8),
         ContentCategory::Executable, ""},
        {std::string("\xCF\xFA\xED\xFE\x07\0\0\x01", 8), ContentCategory::Executable, ""},
        {std::string("\xCA\xFE\xBA\xBE\0\0\0\x02", 8), ContentCategory::Executable, "Mach-O"},
        {"#!/bin/sh\nrm -rf /tmp/x\n", ContentCategory::Script, ""},
        {"param($u)\r\nInvoke-WebRequest -Uri $u -OutFile x.exe\r\n", ContentCategory::Script,
         "PowerShell"},
        {utf16Script, ContentCategory::Script, "PowerShell"},
        {"Set sh = CreateObject(\"WScript.Shell\")\r\nsh.Run \"calc\"\r\n", ContentCategory::Script,
         "VBScript"},
        {"var sh = new ActiveXObject(\"WScript.Shell\");\nsh.Run(\"calc\");\n",
         ContentCategory::Script, "JScript"},
        {"@echo off\r\ndel /q %TEMP%\\*\r\n", ContentCategory::Script, "batch"},
        {"<html><head><HTA:APPLICATION ID=\"x\"/></head></html>", ContentCategory::Script, "HTA"},
        {"Meeting notes: set-up of the new office is done.\r\n", ContentCategory::Text, ""},
        {"[ZoneTransfer]\r\nZoneId=3\r\n", ContentCategory::Text, ""},
        // A Java class shares the universal binary's magic number.
        {std::string("\xCA\xFE\xBA\xBE\0\0\0\x34", 8), ContentCategory::Data, ""},
        {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), ContentCategory::Image, "PNG"},
    };
    for (const auto& c : cases) {
        const auto kind = classifyContent(bytes(c.head));
        EXPECT_EQ(categoryName(kind.category), categoryName(c.category)) << c.head;
        EXPECT_NE(kind.description.find(c.descriptionHas), std::string::npos)
            << c.head << " -> " << kind.description;
        // Every category, Empty included, comes with a MIME type.
        EXPECT_FALSE(kind.mime.empty());
    }
    // Only the head is looked at: a script after the first bytes is not found.
    std::string late(contentHeadBytes, 'a');
    late += "\r\nInvoke-Expression $x; Remove-Item $y\r\n";
    EXPECT_EQ(classifyContent(bytes(late)).category, ContentCategory::Text);
}

} // namespace
} // namespace tarnwick
