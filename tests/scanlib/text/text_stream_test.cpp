/*
 * Checks text_output_guard and the character-matching extractor. While a guard lives, the stream
 * prints integers in decimal and floating values in scientific form with sixteen fraction digits.
 * When the guard ends, the caller's flags and precision come back. On a stream that is not good,
 * the guard converts to false and changes nothing. Extracting a char value as a pattern skips
 * white space and then consumes one character, failing on a mismatch or at end of input.
 */
#include "text/text_stream.hpp"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <streambuf>
#include <string>

using namespace scanlib;

TEST(TextOutputGuard, PrintsInItsOwnFormatAndRestoresTheCallers)
{
    std::ostringstream os;
    os << std::hex << std::fixed << std::setprecision(2);
    const auto flags = os.flags();
    {
        const text_output_guard frame(os);
        ASSERT_TRUE(frame);
        os << 255 << ' ' << 1.5;
    }
    // The caller's hex, fixed and precision 2 are all set aside inside the guard: 255 shows in
    // decimal and 1.5 in scientific form with sixteen fraction digits.
    EXPECT_EQ(os.str(), "255 1.5000000000000000e+00");
    EXPECT_EQ(os.flags(), flags);
    // Precision is checked apart from the flags, since flags() does not hold it.
    EXPECT_EQ(os.precision(), 2);
}

TEST(TextOutputGuard, LeavesAStreamThatIsNotGoodAlone)
{
    std::ostringstream os;
    os << std::hex << std::setprecision(2);
    os.setstate(std::ios_base::failbit);
    const auto flags = os.flags();
    {
        const text_output_guard frame(os);
        // With failbit set, the guard reports false and leaves the caller's settings as they were,
        // even while it lives.
        EXPECT_FALSE(frame);
        EXPECT_EQ(os.flags(), flags);
        EXPECT_EQ(os.precision(), 2);
    }
    EXPECT_EQ(os.flags(), flags);
}

namespace {
// Counts sync calls, so the test can tell which buffers a guard flushes.
struct counting_buffer : std::stringbuf {
    int syncs = 0;
    int sync() override
    {
        ++syncs;
        return std::stringbuf::sync();
    }
};
} // namespace

TEST(TextOutputGuard, FlushesAUnitBufferedStreamAndItsTie)
{
    counting_buffer buffer, tied_buffer;
    std::ostream os(&buffer), tied(&tied_buffer);
    os.tie(&tied);
    { const text_output_guard frame(os); }
    // Without unitbuf, the stream's own buffer is not synced, but its tied stream is synced once.
    EXPECT_EQ(buffer.syncs, 0);
    EXPECT_EQ(tied_buffer.syncs, 1);

    os << std::unitbuf;
    { const text_output_guard frame(os); }
    EXPECT_EQ(buffer.syncs, 1);
}

TEST(ExpectCharacter, MatchesSkipsWhiteSpaceAndConsumesAMismatch)
{
    struct row {
        const char* input;
        char expected;
        bool ok;
        bool eof;
        int next; // the character left for the next extraction
    };
    const row rows[] = {
        {",x", ',', true, false, 'x'},
        {" \t\n,x", ',', true, false, 'x'},
        {";x", ',', false, false, 'x'},
        {" (x", ')', false, false, 'x'},
        {"", ',', false, true, std::char_traits<char>::eof()},
        {"   ", ',', false, true, std::char_traits<char>::eof()},
    };
    // r is a const reference, so r.expected is a const char: the standard extractor cannot take
    // it, and the matching extractor does.
    for (const row& r : rows) {
        std::istringstream in(r.input);
        in >> r.expected;
        EXPECT_EQ(!in.fail(), r.ok) << r.input;
        EXPECT_EQ(in.eof(), r.eof) << r.input;
        // clear() lets get() show what was left: a mismatched character is consumed, so 'x'
        // follows, and at end of input get() returns eof.
        in.clear();
        EXPECT_EQ(in.get(), r.next) << r.input;
    }
}

TEST(ExpectCharacter, ChainsAndDoesNothingOnAFailedStream)
{
    std::istringstream in("( 12 . 7 )");
    unsigned a = 0, b = 0;
    in >> '(' >> a >> '.' >> b >> ')';
    // good() shows that matching the final ')' does not set eofbit, though nothing follows it.
    EXPECT_TRUE(in.good());
    EXPECT_EQ(a, 12u);
    EXPECT_EQ(b, 7u);

    std::istringstream failed(",");
    failed.setstate(std::ios_base::failbit);
    // On a stream that has already failed nothing is read, so the comma is still there after
    // clear().
    failed >> ',';
    failed.clear();
    EXPECT_EQ(failed.get(), ',');

    // A plain char still goes to the standard extractor.
    std::istringstream plain(" q");
    char c = 0;
    plain >> c;
    EXPECT_EQ(c, 'q');
}
