/*
 * Tests Log, whose lines run from beginLine through appended text to endLine. They cover the
 * header (level character, local time, counter, prefix), the suffix, continued lines, the drop
 * range and growth of the line buffer. They also check how lines reach sinks in order with level
 * notices, sink removal and ownership, lines from two threads and recovery when a sink or a value
 * throws. LogLine is tested as a scoped form of the same call sequence. Most tests use the LogTest
 * fixture, whose single recording sink sees lines without a time stamp.
 */
#include "VostCore/Log/Log.hpp"

#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Most tests leave the time stamp out, so that lines compare exactly.
class LogTest : public ::testing::Test {
protected:
    LogTest()
    {
        log.show_time = false;
        log.sinks.push_back(&sink);
    }

    // With newline false the line stays open, and the next beginLine continues it without a
    // header.
    void writeLine(int level, const std::string& text, bool newline = true)
    {
        log.beginLine(level);
        log << text.c_str();
        log.endLine(newline);
    }

    // Writes a line from another thread. A lock still held by this thread would
    // block it for good, so the wait is bounded and a hang ends the program.
    void expectOtherThreadCanLog()
    {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread other([&] {
            writeLine(0, "other");
            done.set_value();
        });
        // A hung thread could not be joined, so std::_Exit ends the process at once instead of
        // blocking the test run.
        if (finished.wait_for(20s) != std::future_status::ready) {
            std::fprintf(stderr, "the log's lock is still held after the failure\n");
            std::_Exit(1);
        }
        other.join();
        ASSERT_FALSE(sink.lines.empty());
        EXPECT_EQ(sink.lines.back(), "[0]other\n");
    }

    Log log;
    RecordingSink sink;
};

// Builds the header's "[HH:MM:SS]" for a given second; 16 bytes hold its 10 characters and the
// NUL.
std::string timeStamp(std::time_t when)
{
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "[%H:%M:%S]", &local);
    return text;
}

// Local time must not be mistaken for UTC: the zone is moved away from it.
class ZoneOverride {
public:
    // Saves any existing TZ so that the destructor can restore it, or remove it if there was none.
    explicit ZoneOverride(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setZone(zone);
    }
    ~ZoneOverride() { setZone(saved_ ? saved_->c_str() : nullptr); }

private:
    // Null removes the variable.
    static void setZone(const char* zone)
    {
#if defined(_WIN32)
        _putenv_s("TZ", zone ? zone : "");
        _tzset();
#else
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        // tzset makes the C library read TZ again, so later local-time conversions use the new
        // zone.
        tzset();
#endif
    }

    std::optional<std::string> saved_;
};

TEST(LogDefaults, LineCarriesLevelLocalTimeAndOneBlank)
{
    // In POSIX TZ notation the offset is west of UTC, so "-5:30" puts local time 5:30 ahead of
    // UTC, and a header printed in UTC would not match.
    ZoneOverride zone("VST-5:30");
    Log log;
    RecordingSink sink;
    log.sinks.push_back(&sink);

    const std::time_t before = std::time(nullptr);
    log.beginLine(1);
    log << "abc";
    log.endLine(true);
    const std::time_t after = std::time(nullptr);

    ASSERT_EQ(sink.lines.size(), 1u);
    const std::string& line = sink.lines[0];
    // The second may turn between the two time calls, so a stamp taken at either end is accepted.
    EXPECT_TRUE(line == "[1]" + timeStamp(before) + " abc\n" ||
                line == "[1]" + timeStamp(after) + " abc\n")
        << line;
    // The sink hears the change to 1 at beginLine and the return to 0 at endLine.
    EXPECT_EQ(sink.levels, (std::vector<int>{1, 0}));
    EXPECT_EQ(log.level, 0);
}

TEST(LogDefaults, DefaultLogHasNoSinksAndSwallowsLines)
{
    EXPECT_EQ(logInstance, &defaultLog);
    EXPECT_TRUE(defaultLog.sinks.empty());
    defaultLog.beginLine(2);
    defaultLog << "nowhere";
    defaultLog.endLine(true);
    EXPECT_EQ(defaultLog.level, 0);
    EXPECT_EQ(defaultLog.line_pos, 0u);
}

TEST_F(LogTest, LevelCharacterIsTheDigitForZeroToThreeElseX)
{
    const std::pair<int, std::string> cases[] = {
        {0, "[0]t\n"}, {1, "[1]t\n"},  {2, "[2]t\n"},  {3, "[3]t\n"},
        {4, "[X]t\n"}, {7, "[X]t\n"}, {-1, "[X]t\n"}, {-2147483647 - 1, "[X]t\n"},
    };
    for (const auto& [level, expected] : cases) {
        writeLine(level, "t");
        EXPECT_EQ(sink.lines.back(), expected) << "level " << level;
        EXPECT_EQ(log.level, 0);
    }
}

TEST_F(LogTest, SinksHearOfEveryLevelChangeAndTheReturnToZero)
{
    writeLine(0, "a");
    EXPECT_TRUE(sink.levels.empty()) << "level 0 at level 0 is no change";
    writeLine(2, "b");
    writeLine(2, "c");
    EXPECT_EQ(sink.levels, (std::vector<int>{2, 0, 2, 0}));

    // A level set between lines stays until the next line ends.
    log.setLevel(3);
    log.setLevel(3);
    writeLine(3, "d");
    EXPECT_EQ(sink.levels, (std::vector<int>{2, 0, 2, 0, 3, 0}));
}

TEST_F(LogTest, LineWithoutNewlineIsContinuedWithoutHeader)
{
    writeLine(1, "abc", false);
    writeLine(2, "def");
    writeLine(3, "ghi");
    // The continued line ignores its level 2 and gets no header; "[3]" appears only after a
    // newline has ended the line.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"[1]abc", "def\n", "[3]ghi\n"}));
}

TEST_F(LogTest, HeaderShowsCounterAndPrefixAndLineEndsWithSuffix)
{
    log.show_counter = true;
    log.prefix = "P: ";
    log.suffix = ";";
    writeLine(1, "a");
    writeLine(1, "b", false);
    writeLine(1, "c");
    log.show_level = false;
    writeLine(1, "d");
    // The counter counts every line begun, the continuation included, so "d" shows 3; show_level
    // false removes only the level bracket.
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{"[1]0 P: a;\n", "[1]1 P: b;", "c;\n", "3 P: d;\n"}));
}

TEST_F(LogTest, DropRangeDiscardsEveryAppendedText)
{
    log.prefix = "P";
    log.suffix = "S";
    // With drop_from 1 and drop_to 0, header, prefix, text and suffix are all discarded and only
    // the line end arrives.
    log.drop_from = 1;
    log.drop_to = 0;
    writeLine(1, "dropped");
    log.drop_from = 0;
    writeLine(1, "kept");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"\n", "[1]PkeptS\n"}));
}

TEST_F(LogTest, LongTextGrowsTheLineWhichThenKeepsItsSize)
{
    // The buffer starts at 4096 and grows by doubling plus one: 4096 → 8193 for the 5003-character
    // line, and 8193 → 16387 → 32775 → 65551 for the 40000 'z'.
    EXPECT_EQ(log.line.size(), 4096u);
    const std::string long_text(5000, 'x');
    writeLine(1, long_text);
    EXPECT_EQ(sink.lines.back(), "[1]" + long_text + "\n");
    EXPECT_EQ(log.line.size(), 8193u);

    writeLine(1, "short");
    EXPECT_EQ(sink.lines.back(), "[1]short\n");
    EXPECT_EQ(log.line.size(), 8193u);

    // Text that exactly fills the buffer but for the one character kept free, built
    // from many pieces.
    log.show_level = false;
    const std::string piece(1000, 'y');
    log.beginLine(0);
    // Eight pieces of 1000 plus 192 give 8192 characters, which with the one free character is
    // exactly 8193, so the buffer does not grow.
    for (int i = 0; i < 8; ++i)
        log << piece.c_str();
    log.append(piece.data(), 192);
    log.endLine(true);
    EXPECT_EQ(log.line.size(), 8193u);
    EXPECT_EQ(sink.lines.back(), std::string(8192, 'y') + "\n");

    writeLine(0, std::string(40000, 'z'));
    EXPECT_EQ(sink.lines.back(), std::string(40000, 'z') + "\n");
    EXPECT_EQ(log.line.size(), 65551u);
}

TEST_F(LogTest, SinksAreCalledInOrderWithTheSameLine)
{
    std::vector<std::string> journal;
    RecordingSink first("first", &journal);
    RecordingSink second("second", &journal);
    log.sinks = {&first, &second};
    writeLine(1, "abc");
    // Each event reaches every sink in list order before the next event starts.
    EXPECT_EQ(journal, (std::vector<std::string>{"first level 1", "second level 1",
                                                 "first write [1]abc\n", "second write [1]abc\n",
                                                 "first level 0", "second level 0"}));
}

TEST_F(LogTest, RemoveSinkTakesOutTheFirstOccurrenceAndItsIndexEntry)
{
    RecordingSink other;
    log.sinks = {&sink, &other, &sink};
    log.sink_index = {{&sink, 1}, {&other, 2}};
    // Only the first &sink is removed, and with it the sink's index entry; the entry for other
    // stays, and removing a sink not in the list changes nothing.
    log.removeSink(&sink);
    EXPECT_EQ(log.sinks, (std::vector<LogSink*>{&other, &sink}));
    EXPECT_EQ(log.sink_index.count(&sink), 0u);
    EXPECT_EQ(log.sink_index.count(&other), 1u);

    RecordingSink absent;
    log.removeSink(&absent);
    EXPECT_EQ(log.sinks, (std::vector<LogSink*>{&other, &sink}));
}

TEST_F(LogTest, DestructorDeletesTheOwnedSinkOnly)
{
    struct CountedSink : RecordingSink {
        explicit CountedSink(int& deleted) : deleted_(deleted) {}
        ~CountedSink() override { ++deleted_; }
        int& deleted_;
    };
    int deleted = 0;
    CountedSink attached(deleted);
    {
        Log owner;
        // The Log deletes owned_sink when destroyed, but not sinks it was only given, so the count
        // is 1.
        owner.owned_sink = new CountedSink(deleted);
        owner.sinks = {&attached, owner.owned_sink};
    }
    EXPECT_EQ(deleted, 1);
}

TEST_F(LogTest, LinesOfTwoThreadsNeverInterleave)
{
    log.show_level = false;
    constexpr int lines_per_thread = 300;
    constexpr int pieces_per_line = 8;
    auto writer = [&](const char* piece) {
        for (int i = 0; i < lines_per_thread; ++i) {
            log.beginLine(i % 3);
            for (int p = 0; p < pieces_per_line; ++p) {
                log << piece;
                // Yielding between pieces invites the other thread in mid-line, so the test shows
                // that each line is held whole from beginLine to endLine.
                std::this_thread::yield();
            }
            log.endLine(true);
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();

    ASSERT_EQ(sink.lines.size(), 2u * lines_per_thread);
    int a_lines = 0;
    for (const std::string& line : sink.lines) {
        const bool is_a = line == std::string(pieces_per_line, 'a') + "\n";
        const bool is_b = line == std::string(pieces_per_line, 'b') + "\n";
        EXPECT_TRUE(is_a || is_b) << line;
        a_lines += is_a;
    }
    EXPECT_EQ(a_lines, lines_per_thread);
    EXPECT_EQ(log.level, 0);
}

// A sink that throws, wherever the Log calls it, costs the line its caller but
// leaves the Log in order: lock free, level 0, the other sinks served.
TEST_F(LogTest, ThrowingSinkLeavesTheLogUsable)
{
    struct Case {
        const char* name;
        bool fail_write;
        std::optional<int> fail_level;
        std::vector<std::string> others_lines;
    };
    // The failing sink throws at write, when told of level 2 or when told of level 0. A throw at
    // level 2 keeps the line from the later sinks, yet every case still sends them the return to
    // 0.
    const Case cases[] = {
        {"write", true, {}, {"[2]text\n"}},
        {"level change at beginLine", false, 2, {}},
        {"level back to 0 at endLine", false, 0, {"[2]text\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink failing("failing");
        failing.fail_write = c.fail_write;
        failing.fail_level = c.fail_level;
        RecordingSink other;
        log.sinks = {&failing, &other, &sink};

        EXPECT_THROW(
            {
                log.beginLine(2);
                log << "text";
                log.endLine(true);
            },
            std::runtime_error);
        EXPECT_EQ(other.lines, c.others_lines);
        EXPECT_EQ(other.levels, (std::vector<int>{2, 0}));
        EXPECT_EQ(log.level, 0);
        EXPECT_EQ(log.level_char, '0');

        log.sinks = {&sink};
        // Checks from another thread that the throw left the Log's lock free.
        expectOtherThreadCanLog();
        writeLine(1, "next");
        EXPECT_EQ(sink.lines.back(), "[1]next\n");
    }
}

TEST_F(LogTest, ExceptionWhileAValueIsProducedAbandonsTheLine)
{
    auto failingValue = []() -> const char* { throw std::runtime_error("no value"); };
    for (const bool continued : {false, true}) {
        SCOPED_TRACE(continued ? "continuing a line" : "fresh line");
        sink.lines.clear();
        sink.levels.clear();
        if (continued)
            writeLine(1, "begun ", false);
        try {
            // The value throws after "partial " has been appended and before end is reached, so
            // unwinding through LogLine abandons the piece and returns the level to 0.
            LogLine line(log, 2);
            line << "partial ";
            line << failingValue();
            line.end();
            ADD_FAILURE() << "the value did not throw";
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(log.level, 0);
        EXPECT_EQ(sink.levels.back(), 0);

        // Nothing of the abandoned piece arrives; a continued line stays continued.
        writeLine(1, "next");
        const std::vector<std::string> expected =
            continued ? std::vector<std::string>{"[1]begun ", "next\n"}
                      : std::vector<std::string>{"[1]next\n"};
        EXPECT_EQ(sink.lines, expected);
        expectOtherThreadCanLog();
    }
}

TEST_F(LogTest, LogLineWritesTheSameLineAsTheCallSequence)
{
    {
        LogLine line(log, 1);
        line << "a" << "b";
        // After end, further text through this LogLine is ignored; since the line ended without a
        // newline, the next LogLine continues it with no header.
        line.end(false);
        line << "ignored once ended";
    }
    {
        LogLine line(log, 1);
        line << "c";
        line.end();
    }
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"[1]ab", "c\n"}));
    expectOtherThreadCanLog();
}

} // namespace
