/*
 * Checks the text that scanlib_exception builds from a message, a source file and a line, and that
 * this text survives being thrown, caught through a base class and copied, including when a
 * packet_error is caught as scanlib_exception.
 */
#include "exceptions.hpp"

#include <gtest/gtest.h>

#include <string>

using scanlib::packet_error;
using scanlib::scanlib_exception;

TEST(ScanlibException, TextCarriesBuildIdentificationSourceAndLine)
{
    struct Case {
        std::string message, source;
        int line;
        std::string expected;
    };
    const std::string id = "vuvive-2.8.0.8bcbaeedb : x86_64_windows_vc143 : ";
    // With a non-empty source the text is the id prefix, the source, the line and the message
    // joined by " : "; with an empty source it is the message alone. A line of -1 prints as
    // 4294967295, so the line is written as an unsigned 32-bit value.
    const Case cases[] = {
        {"Bad preamble.", "scanlib\\src\\rxpmarker", 514,
         id + "scanlib\\src\\rxpmarker : 514 : Bad preamble."},
        {"m", "f", -1, id + "f : 4294967295 : m"},
        {"m", "f", 0, id + "f : 0 : m"},
        {"", "f", 7, id + "f : 7 : "},
        {"only the message", "", 514, "only the message"},
        {"", "", -3, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scanlib_exception(c.message, c.source, c.line).what(), c.expected);
}

TEST(ScanlibException, CopiesKeepTheTextWhenCaughtAsStdException)
{
    // The expected text comes from a separate object, so the thrown, caught and copied ones are
    // all compared against the same text.
    const std::string expected =
        scanlib_exception("Bad preamble.", "scanlib\\src\\rxpmarker", 514).what();
    try {
        throw scanlib_exception("Bad preamble.", "scanlib\\src\\rxpmarker", 514);
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), expected);
    }
    try {
        throw packet_error("Bad preamble.", "scanlib\\src\\rxpmarker", 514);
    } catch (const scanlib_exception& e) {
        // Copying the caught packet_error into a scanlib_exception slices it to the base; its text
        // must stay the same, also when read through std::exception.
        scanlib_exception copy = e;
        EXPECT_EQ(copy.what(), expected);
        const std::exception& base = copy;
        EXPECT_EQ(base.what(), expected);
    }
}
