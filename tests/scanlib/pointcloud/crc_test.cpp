#include "pointcloud/crc.hpp"

#include "packets/basic_packets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

using namespace scanlib;

namespace {

// The checksum worked bit by bit, without the table.
std::uint32_t crc_bitwise(std::uint32_t crc, const std::vector<std::uint8_t>& bytes)
{
    for (std::uint8_t byte : bytes) {
        crc ^= std::uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// A packet's words as the bytes that enter the checksum: most significant first.
std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(w >> shift));
    return bytes;
}

using packet = std::vector<std::uint32_t>;

packet explicit_packet(std::uint32_t id, std::uint32_t version, std::vector<std::uint32_t> body)
{
    packet p{0xFFFFFFFFu, id << 16 | version};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

struct listed {
    std::uint32_t id, version;
};

packet crc_header(std::uint8_t channel, std::vector<listed> types)
{
    std::vector<std::uint32_t> body{channel};
    for (const listed& t : types)
        body.push_back(t.id << 16 | t.version);
    return explicit_packet(49, 0, body);
}

// In the compact form the kind 0xFD names crc32_check.
packet crc_check(std::uint8_t channel, std::uint32_t tag, std::uint32_t value)
{
    return {0xFFFFFFFDu, tag << 8 | channel, value};
}

const packet shot = explicit_packet(10, 0, {0x12345678u});                     // laser_shot
const packet shot_2angles = explicit_packet(10, 2, {0xA1B2C3D4u, 7u, 0xFFu}); // laser_shot_2angles

// Wires the checkers into a consumer as the point-cloud engine does.
class crc_consumer : public basic_packets {
public:
    crc_channels crc;
    std::vector<crc_mismatch> mismatches;

    void on_packet(const packet_id& current, const packet_frame& frame) override
    {
        crc.add_packet(current, frame);
    }
    void on_crc32_header(const crc32_header_view& view) override { crc.start(view); }
    void on_crc32_check(const crc32_check_view& view) override
    {
        if (const auto m = crc.check(view))
            mismatches.push_back(*m);
    }

    void feed(const packet& p) { dispatch(p.data(), p.data() + p.size()); }
};

void expect_mismatch(const crc_mismatch& m, std::uint8_t channel, std::uint32_t previous,
                     std::uint32_t current)
{
    EXPECT_EQ(m.channel, channel);
    EXPECT_EQ(m.previous, previous);
    EXPECT_EQ(m.current, current);
}

} // namespace

TEST(Crc32, MatchesTheStandardCheckValueAndTable)
{
    std::uint32_t crc = crc32_initial;
    for (char c : std::string_view("123456789"))
        crc = crc32_add_byte(crc, static_cast<std::uint8_t>(c));
    EXPECT_EQ(crc, 0x0376E6E7u);
    EXPECT_EQ(crc32_table[1], 0x04C11DB7u);
    for (std::uint32_t byte = 0; byte < 256; ++byte)
        EXPECT_EQ(crc32_table[byte], crc_bitwise(0, {static_cast<std::uint8_t>(byte)}))
            << byte;
}

TEST(Crc32, WordsEnterMostSignificantByteFirst)
{
    const std::vector<std::uint32_t> words{0x31323334u, 0x35363738u, 0xFFFFFF00u, 0x00000001u};
    EXPECT_EQ(crc32_add_words(crc32_initial, words.data(), words.data() + words.size()),
              crc_bitwise(crc32_initial, bytes_of(words)));
    // "1234" as one word, not "4321".
    std::uint32_t text = crc32_initial;
    for (char c : std::string_view("1234"))
        text = crc32_add_byte(text, static_cast<std::uint8_t>(c));
    EXPECT_EQ(crc32_add_words(crc32_initial, words.data(), words.data() + 1), text);
}

TEST(CrcChecking, ChecksCoverTheRunsPacketsHeaderWordsIncluded)
{
    crc_consumer c;
    c.feed(crc_header(0, {{10, 0}}));
    c.feed(crc_check(0, 1, 0xDEADBEEFu)); // the first check is only a starting point
    EXPECT_TRUE(c.mismatches.empty());
    EXPECT_EQ(c.crc.checkers()[0].last_check_tag, 1u);

    c.feed(shot);
    c.feed(explicit_packet(17, 0, {})); // line_stop: not in the run
    c.feed(shot);
    const std::uint32_t expected =
        crc_bitwise(crc_bitwise(crc32_initial, bytes_of(shot)), bytes_of(shot));
    EXPECT_EQ(c.crc.checkers()[0].running_crc, expected);
    c.feed(crc_check(0, 2, expected));
    EXPECT_TRUE(c.mismatches.empty());
    EXPECT_EQ(c.crc.checkers()[0].last_check_tag, 2u);
    EXPECT_EQ(c.crc.checkers()[0].running_crc, crc32_initial);

    // The body alone is not what the scanner sums.
    c.feed(shot);
    c.feed(crc_check(0, 3, crc_bitwise(crc32_initial, bytes_of({0x12345678u}))));
    ASSERT_EQ(c.mismatches.size(), 1u);
    expect_mismatch(c.mismatches[0], 0, 2, 3);
    EXPECT_EQ(c.crc.checkers()[0].last_check_tag, 2u);
    EXPECT_EQ(c.crc.checkers()[0].running_crc, crc32_initial);
}

TEST(CrcChecking, AMatchAfterAMismatchBecomesThePreviousTagOfTheNext)
{
    crc_consumer c;
    c.feed(crc_header(5, {{10, 0}}));
    c.feed(crc_check(5, 10, 0));
    c.feed(shot);
    c.feed(crc_check(5, 11, 0));             // mismatch against 10
    c.feed(crc_check(5, 12, crc32_initial)); // no packets since: matches
    c.feed(shot);
    c.feed(crc_check(5, 13, 0)); // mismatch against 12
    ASSERT_EQ(c.mismatches.size(), 2u);
    expect_mismatch(c.mismatches[0], 5, 10, 11);
    expect_mismatch(c.mismatches[1], 5, 12, 13);
}

TEST(CrcChecking, ChannelsWithoutCheckerAreIgnoredAndUnheadedOnesStayInert)
{
    crc_consumer c;
    c.feed(crc_check(0, 1, 0)); // no checkers: nothing at all
    c.feed(shot);
    EXPECT_TRUE(c.crc.checkers().empty());

    c.feed(crc_header(2, {{10, 0}}));
    ASSERT_EQ(c.crc.checkers().size(), 3u);
    for (int channel : {0, 1}) {
        const crc_checker& inert = c.crc.checkers()[channel];
        EXPECT_TRUE(inert.run_packets.none());
        EXPECT_EQ(inert.running_crc, 0u);
        EXPECT_EQ(inert.last_check_tag, 0u);
        EXPECT_FALSE(inert.seen_check);
    }
    c.feed(shot);
    EXPECT_EQ(c.crc.checkers()[0].running_crc, 0u);

    c.feed(crc_check(3, 1, 0)); // above the last channel
    c.feed(crc_check(3, 2, 0));
    EXPECT_EQ(c.crc.checkers().size(), 3u);
    EXPECT_TRUE(c.mismatches.empty());
}

TEST(CrcChecking, APacketCountsOnceForEveryListedVersionItIsDeliveredUnder)
{
    // laser_shot_2angles (10.2) is delivered as 10.2, 10.1 and 10.0.
    struct row {
        const char* what;
        std::vector<listed> types;
        int times;
    };
    const row rows[] = {
        {"own version only", {{10, 2}}, 1},
        {"oldest version only", {{10, 0}}, 1},
        {"two of its versions", {{10, 0}, {10, 2}}, 2},
        {"a version above the catalogue's newest counts as the newest", {{10, 9}}, 1},
        {"another type", {{17, 0}}, 0},
    };
    for (const row& r : rows) {
        crc_consumer c;
        c.feed(crc_header(0, r.types));
        c.feed(shot_2angles);
        std::uint32_t expected = crc32_initial;
        for (int i = 0; i < r.times; ++i)
            expected = crc_bitwise(expected, bytes_of(shot_2angles));
        EXPECT_EQ(c.crc.checkers()[0].running_crc, expected) << r.what;
    }
}

TEST(CrcChecking, TheHookRunsBeforeTheHandlers)
{
    // A listed crc32_check enters the sum it is compared with: a value that would
    // match an empty run no longer does.
    crc_consumer c;
    c.feed(crc_header(0, {{50, 0}}));
    c.feed(crc_check(0, 1, 0));
    c.feed(crc_check(0, 2, crc32_initial));
    ASSERT_EQ(c.mismatches.size(), 1u);
    expect_mismatch(c.mismatches[0], 0, 1, 2);

    // A crc32_header is summed under the sets in force before it: channel 1 does
    // not exist yet when its own header reaches channel 0.
    crc_consumer h;
    h.feed(crc_header(0, {{49, 0}}));
    const packet second = crc_header(1, {{49, 0}});
    h.feed(second);
    EXPECT_EQ(h.crc.checkers()[0].running_crc, crc_bitwise(crc32_initial, bytes_of(second)));
    EXPECT_EQ(h.crc.checkers()[1].running_crc, crc32_initial);
    // A header of the channel itself is summed, then restarts it.
    h.feed(crc_header(0, {{49, 0}}));
    EXPECT_EQ(h.crc.checkers()[0].running_crc, crc32_initial);
    EXPECT_FALSE(h.crc.checkers()[0].seen_check);
}
