// SPDX-License-Identifier: GPL-3.0-or-later
// One wording for failures in the window and on the command line.
#include <gtest/gtest.h>

#include <stdexcept>

#include "scripted_platform.h"
#include "tarnwick/engine/ads.h"
#include "tarnwick/engine/error_text.h"

namespace tarnwick {
namespace {

TEST(ErrorText, SystemWordsWithoutNumbersAndExceptionMessages) {
    fixtures::ScriptedPlatform fake;
    platform::ScopedPlatform use(fake);
    fake.error = 27;
    EXPECT_EQ(systemErrorText(24), "scripted error 4");
    EXPECT_EQ(lastErrorText(), "scripted error 7");
    const struct {
        const char* title;
        std::exception_ptr error;
        std::string expected;
    } cases[] = {
        // Its message leads with the code; people get the system's words.
        {"stream read", std::make_exception_ptr(StreamReadError(23, u"scripted error 3")),
         "scripted error 3"},
        {"standard", std::make_exception_ptr(std::runtime_error("out of room")), "out of room"},
        {"anything else", std::make_exception_ptr(42), "(unknown)"},
        {"nothing", nullptr, "(unknown)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exceptionText(c.error, "(unknown)"), c.expected) << c.title;
    }
}

} // namespace
} // namespace tarnwick
