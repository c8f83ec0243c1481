/*
 * Tests Assert through a private Log: a passing check writes nothing, and a failed one writes one
 * level-1 warning line. That line names the file from its last separator, with the line number,
 * then the printf-formatted message cut to a fixed budget. Each test routes logInstance to the
 * fixture's Log, and the fixture restores defaultLog afterwards.
 */
#include "VostCore/Debug/Assert.hpp"

#include "VostCore/Log/Log.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class AssertTest : public ::testing::Test {
protected:
    AssertTest()
    {
        log.show_time = false;
        log.sinks.push_back(&sink);
        logInstance = &log;
    }
    ~AssertTest() override { logInstance = &defaultLog; }

    Log log;
    RecordingSink sink;
};

TEST_F(AssertTest, PassingCheckWritesNothing)
{
    Assert(true, "file.cpp", 1, "never shown");
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_TRUE(sink.levels.empty());
}

TEST_F(AssertTest, FailedCheckWritesAWarningLineAtLevelOne)
{
    struct Case {
        const char* file;
        int line;
        std::string expected;
    };
    // The file text starts at the last separator of either kind, so
    // "C:\\src\\VostCore/Threads\\Mutex.cpp" shows "\\Mutex.cpp(41)"; negative lines print signed,
    // and an empty name leaves "(0)".
    const Case cases[] = {
        {"C:\\src\\VostCore\\Threads\\Mutex.cpp", 41, "\\Mutex.cpp(41)"},
        {"C:\\src\\VostCore/Threads\\Mutex.cpp", 41, "\\Mutex.cpp(41)"},
        {"C:\\src\\VostCore\\Threads/Mutex.cpp", 41, "/Mutex.cpp(41)"},
        {"/src/VostCore/Threads/Mutex.cpp", 7, "/Mutex.cpp(7)"},
        {"Mutex.cpp", -3, "Mutex.cpp(-3)"},
        {"", 0, "(0)"},
    };
    for (const Case& c : cases) {
        Assert(false, c.file, c.line, "Failed to initialize critical section.\n");
        EXPECT_EQ(sink.lines.back(),
                  "[1]Warning: Assert failed at " + c.expected +
                      ": Failed to initialize critical section.\n");
    }
    // Each failure moves the sink's level to 1 and back to 0, so six cases record twelve changes.
    EXPECT_EQ(sink.levels.size(), 2 * std::size(cases));
}

TEST_F(AssertTest, MessageFollowsPrintfAndLosesOneTrailingNewline)
{
    Assert(false, "f.cpp", 3, "%d of %s%c", 2, "three", '!');
    Assert(false, "f.cpp", 3, "two newlines\n\n");
    Assert(false, "f.cpp", 3, "%s", "argument newline stays\n");
    Assert(false, "f.cpp", 3, "\n");
    // Only the format's own trailing newline is dropped before the line end adds one, so "two
    // newlines\n\n" keeps one of its own, and a newline coming from an argument stays.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "[1]Warning: Assert failed at f.cpp(3): 2 of three!\n",
                              "[1]Warning: Assert failed at f.cpp(3): two newlines\n\n",
                              "[1]Warning: Assert failed at f.cpp(3): argument newline stays\n\n",
                              "[1]Warning: Assert failed at f.cpp(3): \n",
                          }));
}

TEST_F(AssertTest, LongMessageIsCutToTheBudget)
{
    EXPECT_EQ(assertPromptLength, 21u);
    const std::string long_text(5000, 'm');
    Assert(false, "f.cpp", 3, "%s", long_text.c_str());
    const std::string head = "Assert failed at f.cpp(3): ";
    // The whole text is cut to 4073 characters: the head "Assert failed at f.cpp(3): " is 27,
    // leaving 4046 'm'.
    const std::string text = head + std::string(4073 - head.size(), 'm');
    EXPECT_EQ(sink.lines.back(), "[1]Warning: " + text + "\n");

    // A format longer than a message may be is cut too.
    Assert(false, "f.cpp", 3, long_text.c_str());
    EXPECT_EQ(sink.lines.back(), "[1]Warning: " + text + "\n");

    // A file name that alone fills the budget leaves no room for the message.
    const std::string long_name(5000, 'n');
    Assert(false, long_name.c_str(), 3, "message");
    // "Assert failed at " is 17 characters, so 4056 'n' fill the rest and neither "(3): " nor the
    // message appears.
    EXPECT_EQ(sink.lines.back(), "[1]Warning: Assert failed at " + std::string(4073 - 17, 'n') + "\n");
}

TEST_F(AssertTest, WritesThroughTheCurrentLogInstance)
{
    Log other;
    RecordingSink other_sink;
    other.show_time = false;
    other.sinks.push_back(&other_sink);
    // Assert looks up logInstance at each call, so the line goes to the log current at that
    // moment.
    logInstance = &other;
    Assert(false, "f.cpp", 3, "here");
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(other_sink.lines, (std::vector<std::string>{"[1]Warning: Assert failed at f.cpp(3): here\n"}));
}

} // namespace
