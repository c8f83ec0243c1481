/*
 * Tests packed_expander directly through recording_sink, which writes each delivery as a line of
 * text and can be made to throw on one chosen delivery. The first tests check the bit layouts of
 * the plain packet writers. Then come keys and frames of the narrow, rad and wide families, where
 * shots queue until the echoes owed by earlier shots arrive. Short bodies are shown to be rejected
 * before any state changes, and both shot-echo stream versions are covered, including cut bodies
 * and channel blocks. Each fixture feeds one expander, so last values, queues and stream state
 * carry from call to call within a test.
 */
#include "packed_bodies.hpp"
#include "compressed/packed_expander.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scanlib;
using namespace packed_test;

namespace {

// The cast makes a range count such as -7 print with its sign.
std::string str(const echo_record& e)
{
    return "echo " + std::to_string(static_cast<std::int32_t>(e.range_count)) + " " +
           std::to_string(e.amplitude) + " " + std::to_string(e.reflectance) + " " +
           std::to_string(e.flags) + " " + std::to_string(e.deviation);
}

// Records every delivery as one line of text; can be told to fail one delivery.
struct recording_sink : packed_sink {
    std::vector<std::string> events;
    // Compared with the number of lines recorded so far, so 1 fails the second delivery. It resets
    // to -1 before throwing, so only one delivery fails, and the failed line is not recorded.
    int fail_at = -1; // index of the delivery that throws

    void note(std::string line)
    {
        if (static_cast<int>(events.size()) == fail_at) {
            fail_at = -1;
            throw std::runtime_error("handler failed");
        }
        events.push_back(std::move(line));
    }
    void deliver_echo(const echo_record& e) override { note(str(e)); }
    void deliver_shot(const shot_record& s) override
    {
        note("shot " + std::to_string(s.counter) + " " + std::to_string(s.line_count) + " " +
             std::to_string(s.frame_count));
    }
    void deliver_rad_shot(const rad_shot_record& s) override
    {
        note("rad " + std::to_string(s.counter) + " " + std::to_string(s.line_count) + " " +
             std::to_string(s.frame_count) + " " + std::to_string(s.shot_value));
    }
    void deliver_hr_shot(const hr_shot_record& s) override
    {
        note("hr " + std::to_string(s.counter) + " " + std::to_string(s.line_count) + " " +
             std::to_string(s.frame_count));
    }
    void deliver_channel_header(const channel_header_record& h) override
    {
        std::string line = "header " + std::to_string(h.shot_counter) + " " +
                           std::to_string(h.unread_2) + " " + std::to_string(h.unread_3) + " " +
                           std::to_string(h.unread_4) + " [";
        for (std::uint64_t i = 0; i < h.count; ++i)
            line += (i ? " " : "") + std::to_string(h.entries[i].channel) + "," +
                    std::to_string(h.entries[i].unread_e2) + "," +
                    std::to_string(h.entries[i].unread_e3);
        note(line + "]");
    }
    void deliver_channel_data(const channel_data_record& d) override
    {
        std::string line = "data " + std::to_string(d.unread_1) + " " +
                           std::to_string(d.channel) + " " + std::to_string(d.unread_3) + " " +
                           std::to_string(d.unread_4) + " [";
        for (std::uint64_t i = 0; i < d.count; ++i)
            line += (i ? " " : "") + std::to_string(d.samples[i]);
        note(line + "]");
    }
};

using lines = std::vector<std::string>;

struct expander_fixture : ::testing::Test {
    recording_sink sink;
    // The second argument is the skip-channel-blocks flag, as the skipping test shows by passing
    // true.
    packed_expander x{sink, false};

    void key_echo(const words& b) { x.packed_key_echo(b.data(), b.data() + b.size()); }
    void key_shot(const words& b)
    {
        x.packed_key_laser_shot_2angles(b.data(), b.data() + b.size());
    }
    void frame_echo(const words& b)
    {
        // An echo frame element is two words, so the element count is the body size halved.
        x.packed_frame_echo(b.data(), b.size() / 2, b.data() + b.size());
    }
    void frame_shot(const words& b, std::uint64_t count)
    {
        // Shot frames get an explicit count, because their body size leaves room for a spare
        // half-word element.
        x.packed_frame_laser_shot_2angles(b.data(), count, b.data() + b.size());
    }
};

} // namespace

// --- Plain packet writers ----------------------------------------------------

TEST(PlainPacketWriters, WriteOnlyTheirFields)
{
    // Filled with ones, so any bit a writer leaves alone shows in the expected words.
    words b(4, 0xFFFFFFFFu);
    // The 64-bit counter goes low word first. 0xAB123456 keeps only its low 24 bits, 0x123456, at
    // bits 72 to 95, giving word 2 = 0x123456FF with its unwritten low byte still ones.
    write_laser_shot_2angles_hr({0x0123456789ABCDEFull, 0xAB123456u, 7u, 0}, b.data());
    // Bits 64 to 71 are no field's and keep their value; field 2 keeps its low 24 bits.
    EXPECT_EQ(b, (words{0x89ABCDEFu, 0x01234567u, 0x123456FFu, 7u}));

    words r(4, 0xFFFFFFFFu);
    // The fifth member reaches no word; the 16-bit value fills the low half of word 3, and its
    // high half keeps its ones.
    write_laser_shot_2angles_rad({1, 2, 3, 0x4455, 9}, r.data());
    EXPECT_EQ(r, (words{1, 2, 3, 0xFFFF4455u}));

    words s(4, 0xFFFFFFFFu);
    // Three words only; the fourth member is not written and word 3 keeps its ones.
    write_laser_shot_2angles({1, 2, 3, 9}, s.data());
    EXPECT_EQ(s, (words{1, 2, 3, 0xFFFFFFFFu}));

    words e(4, 0xFFFFFFFFu);
    // -5 becomes 0xFFFFFFFB. The 16-bit fields pair up low half first: 0x1111 and 0xFFFE make word
    // 1, and 0x3333 and 0x8000 make word 2. Word 3 is left untouched.
    write_echo({static_cast<std::uint32_t>(-5), 0x1111, 0xFFFE, 0x3333, 0x8000}, e.data());
    EXPECT_EQ(e, (words{0xFFFFFFFBu, 0xFFFE1111u, 0x80003333u, 0xFFFFFFFFu}));
}

TEST(PlainPacketWriters, ChannelPackets)
{
    words h(8, 0xFFFFFFFFu);
    channel_header_record header;
    header.shot_counter = 0x100000002ull;
    header.unread_2 = 3;
    header.count = 2;
    header.entries[0] = {5, 0x3FFFF, 0x3FF};
    header.entries[1] = {1, 2, 3};
    // Returns the words written: four head words plus one per entry. The entry {5, 0x3FFFF, 0x3FF}
    // fills every bit: 5 | 0x3FFFF << 4 | 0x3FF << 22 = 0xFFFFFFF5.
    EXPECT_EQ(write_channel_header(header, h.data()), 6u);
    // unread_3 and unread_4 are 0; bits 122 to 127 of word 3 are no field's.
    EXPECT_EQ(h, (words{2u, 1u, 0x00000003u, 0xFC000000u, 0xFFFFFFF5u, 1u | 2u << 4 | 3u << 22,
                        0xFFFFFFFFu, 0xFFFFFFFFu}));

    const std::uint32_t samples[] = {10, 20};
    words d(4, 0xFFFFFFFFu);
    channel_data_record data{-2, 5, 31, 127, 2, samples};
    // Returns 1 + count. The head word holds -2 as 0xFFFE in the low half, then a at bit 16, b at
    // 20 and c at 25. The samples follow as whole words.
    EXPECT_EQ(write_channel_data(data, d.data()), 3u);
    EXPECT_EQ(d, (words{0xFFFEu | 5u << 16 | 31u << 20 | 127u << 25, 10u, 20u, 0xFFFFFFFFu}));
    // With no samples, only the head word is written and the null pointer is never read.
    data = {1, 2, 3, 4, 0, nullptr};
    EXPECT_EQ(write_channel_data(data, d.data()), 1u);
    EXPECT_EQ(d[0], 4u << 25 | 3u << 20 | 2u << 16 | 1u);
}

// --- Keys and frames ---------------------------------------------------------

TEST_F(expander_fixture, ShotKeyWithoutEchoesIsDeliveredAtOnce)
{
    // 0xABCDEF prints as 11259375; a shot owing no echoes goes out at once and nothing stays
    // queued.
    key_shot(shot_key(100, 0, 0xABCDEF, 7));
    EXPECT_EQ(sink.events, (lines{"shot 100 11259375 7"}));
    EXPECT_EQ(x.queued_shots(), 0u);
}

TEST_F(expander_fixture, ShotWaitsForTheEchoesOfThePreviousShot)
{
    key_shot(shot_key(1, 2, 0, 0));
    // Shot 1 owes two echoes; shot 2 waits for them.
    key_shot(shot_key(2, 0, 0, 0)); // no echo data in between: queued, not discarded
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0"}));
    EXPECT_EQ(x.pending_echoes(), 2u);

    key_echo(echo_key(-7, 1, 2, 3, 4));
    EXPECT_EQ(sink.events.size(), 2u);
    // The element adds to the key: -7+1, 1+1, 2+1, flags replaced by 9, deviation 4-1 = 3. That is
    // the second echo, which releases shot 2.
    frame_echo(echo_frame({{1, 1, 1, 9, -1}}));
    EXPECT_EQ(sink.events,
              (lines{"shot 1 0 0", "echo -7 1 2 3 4", "echo -6 2 3 9 3", "shot 2 0 0"}));
}

TEST_F(expander_fixture, SurplusFrameEchoesWaitAndANewShotKeyDiscardsThem)
{
    key_shot(shot_key(1, 2, 0, 0));
    key_echo(echo_key(100, 10, 20, 0, 5));
    frame_echo(echo_frame({{1, 2, -3, 4, -6}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}));
    // The first element gives 100+1, 10+2, 20-3, flags 4 and 5-6, which wraps to 65535 in 16 bits.
    // The shot owes two echoes, so the other two elements stay queued.
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0", "echo 100 10 20 0 5", "echo 101 12 17 4 65535"}));
    EXPECT_EQ(x.queued_echoes(), 2u);

    // The echo data since the last shot key is dropped with everything queued.
    key_shot(shot_key(2, 1, 0, 0));
    EXPECT_EQ(x.queued_echoes(), 0u);
    EXPECT_EQ(x.pending_echoes(), 1u);
    key_echo(echo_key(1, 1, 1, 1, 1));
    EXPECT_EQ(sink.events.back(), "echo 1 1 1 1 1");
}

// Echo data with no shot yet is neither delivered nor discarded until the first shot key clears
// it.
TEST_F(expander_fixture, EchoDataBeforeTheFirstShotKeyIsDropped)
{
    key_echo(echo_key(5, 0, 0, 0, 0));
    frame_echo(echo_frame({{1, 0, 0, 0, 0}}));
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(x.queued_echoes(), 2u);
    key_shot(shot_key(1, 1, 0, 0));
    EXPECT_EQ(x.queued_echoes(), 0u);
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0"}));
}

TEST_F(expander_fixture, ShotFrameAddsBaseAndElementDifferences)
{
    key_shot(shot_key(1000, 0, 500, 300));
    frame_shot(shot_frame(10, 0, 1, -1, {{1, -2, 0, 0}}), 1);
    // The leading shot is key + head: 1000+10, 500+1, 300-1. An element adds head and its own
    // difference: 1010+10+1, 501+1-2, 299-1+0.
    EXPECT_EQ(sink.events, (lines{"shot 1000 500 300", "shot 1010 501 299", "shot 1021 500 298"}));
}

TEST_F(expander_fixture, ShotFrameEndsAtTerminatorElement)
{
    key_shot(shot_key(0, 0, 0, 0));
    // Leading shot 1, element shot 1+1+0 = 2; the -2 element ends the frame, so its third element
    // is never delivered despite the count of 3.
    frame_shot(shot_frame(1, 0, 0, 0, {{0, 0, 0, 0}, {-2, 0, 0, 0}, {1, 1, 1, 0}}), 3);
    EXPECT_EQ(sink.events, (lines{"shot 0 0 0", "shot 1 0 0", "shot 2 0 0"}));
    // c1 = -1 is an ordinary difference.
    frame_shot(shot_frame(1, 0, 0, 0, {{-1, 0, 0, 0}}), 1);
    EXPECT_EQ(sink.events.back(), "shot 3 0 0");
}

// Frames of all three families with no key deliver nothing and leave every last value at its
// default.
TEST_F(expander_fixture, ShotFrameBeforeAnyShotKeyChangesNothing)
{
    const words b = shot_frame(10, 0, 1, 1, {{1, 1, 1, 0}});
    frame_shot(b, 1);
    const words hr = hr_shot_frame(10, 0, 1, 1, {{1, 1, 1, 0}});
    x.packed_frame_laser_shot_2angles_hr(hr.data(), 1, hr.data() + hr.size());
    const words rad = rad_shot_frame(10, 0, 1, 1, 9, {{1, 1, 1, 0, 3}});
    x.packed_frame_laser_shot_2angles_rad(rad.data(), 1, rad.data() + rad.size());
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(x.shot_values(), shot_record{});
    EXPECT_EQ(x.hr_shot_values(), hr_shot_record{});
    EXPECT_EQ(x.rad_shot_values(), rad_shot_record{});
    EXPECT_EQ(x.queued_shots(), 0u);
}

TEST_F(expander_fixture, ShotsOwnTheirEchoCountsAcrossFrames)
{
    key_shot(shot_key(0, 1, 0, 0));
    // The leading shot owes the frame's echo count and the element shot its own n. The key shot
    // owes 1, so its single echo releases shot 1, and shot 1's two echoes hold back shot 2 until
    // the next frame.
    frame_shot(shot_frame(1, 2, 0, 0, {{0, 0, 0, 0}}), 1); // shots owing 2 and 0 echoes
    EXPECT_EQ(sink.events, (lines{"shot 0 0 0"}));
    frame_echo(echo_frame({{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}));
    EXPECT_EQ(sink.events, (lines{"shot 0 0 0", "echo 1 0 0 0 0", "shot 1 0 0", "echo 2 0 0 0 0"}));
    frame_echo(echo_frame({{1, 0, 0, 0, 0}}));
    EXPECT_EQ(sink.events, (lines{"shot 0 0 0", "echo 1 0 0 0 0", "shot 1 0 0", "echo 2 0 0 0 0",
                                  "echo 3 0 0 0 0", "shot 2 0 0"}));
}

TEST_F(expander_fixture, RadShotsFollowThePlainQueue)
{
    const words rad = rad_shot_key(5, 0, 6, 7, 8);
    x.packed_key_laser_shot_2angles_rad(rad.data(), rad.data() + rad.size());
    const words f = rad_shot_frame(1, 0, 1, 1, 100, {{0, 0, 0, 0, 200}, {-2, 0, 0, 0, 300}});
    // Leading: 5+1, 6+1, 7+1 with the frame's value 100. Element: 6+1+0, 7+1, 8+1 with its own
    // 200; the -2 element ends the frame.
    x.packed_frame_laser_shot_2angles_rad(f.data(), 2, f.data() + f.size());
    // The leading shot takes the frame's field 4, each element shot its own.
    EXPECT_EQ(sink.events, (lines{"rad 5 6 7 8", "rad 6 7 8 100", "rad 7 8 9 200"}));
}

TEST_F(expander_fixture, PlainShotQueueGoesOutBeforeTheRadQueue)
{
    key_shot(shot_key(1, 1, 0, 0));
    const words rad = rad_shot_key(9, 0, 0, 0, 0);
    x.packed_key_laser_shot_2angles_rad(rad.data(), rad.data() + rad.size());
    key_shot(shot_key(2, 0, 0, 0));
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0"}));
    key_echo(echo_key(0, 0, 0, 0, 0));
    // One echo releases shot 2 from the plain queue before the rad shot 9, although the rad key
    // came first.
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0", "echo 0 0 0 0 0", "shot 2 0 0", "rad 9 0 0 0"}));
}

TEST_F(expander_fixture, WideFamilyKeysAndFrames)
{
    const words key = hr_shot_key(0xFFFFFFFFull, 1, 0xFFFFFF, 10);
    x.packed_key_laser_shot_2angles_hr(key.data(), key.data() + key.size());
    EXPECT_EQ(sink.events, (lines{"hr 4294967295 16777215 10"}));

    // Field 3 of an _hr_1 key is relative to field 2, modulo 2^16.
    const words echo = echo_key(-1, 0xFFF0, 0x20, 7, 9);
    x.packed_key_echo_hr_1(echo.data(), echo.data() + echo.size());
    EXPECT_EQ(sink.events.back(), "echo -1 65520 16 7 9");

    // dt + c1 is formed in 32 bits: dt 0 with c1 -1 adds 2^32 - 1, not -1.
    const words f = hr_shot_frame(0, 0, 1, -1, {{-1, 0, 0, 0}, {-2, 1, 1, 0}});
    x.packed_frame_laser_shot_2angles_hr(f.data(), 2, f.data() + f.size());
    // dt 0 leaves the leading counter alone; line_count passes 24 bits (16777216). The element
    // with c1 = -1 adds 0xFFFFFFFF, giving 8589934590. c1 = -2 is no terminator in this 18-bit
    // field and adds 0xFFFFFFFE, giving 12884901884.
    EXPECT_EQ(sink.events, (lines{"hr 4294967295 16777215 10", "echo -1 65520 16 7 9",
                                  "hr 4294967295 16777216 9", "hr 8589934590 16777217 8",
                                  "hr 12884901884 16777219 8"}));
}

TEST_F(expander_fixture, WideEchoFrames)
{
    const words key = hr_shot_key(0, 2, 0, 0);
    x.packed_key_laser_shot_2angles_hr(key.data(), key.data() + key.size());

    words hr(2);
    put<25>(hr, 0, -3);
    put<12>(hr, 25, -1);
    put<12>(hr, 37, 2);
    put<4>(hr, 49, 15u);
    put<11>(hr, 53, -1024);
    // With no echo key yet, the differences start from zero: 0-3, 0-1 wrapping to 65535, 2, flags
    // 15, 0-1024 wrapping to 64512.
    x.packed_frame_echo_hr(hr.data(), 1, hr.data() + hr.size());

    words hr1(2);
    put<26>(hr1, 0, 1);
    put<14>(hr1, 26, 5);  // d
    put<11>(hr1, 40, -2); // field 3 moves by d - 2
    put<2>(hr1, 51, 3u);
    put<11>(hr1, 53, 1);
    x.packed_frame_echo_hr_1(hr1.data(), 1, hr1.data() + hr1.size());
    // The hr_1 element gives -3+1 = -2; field 2 is 65535+5, wrapping to 4, and field 3 is 2 +
    // (5-2) = 5, with flags 3 and 64512+1.
    EXPECT_EQ(sink.events,
              (lines{"hr 0 0 0", "echo -3 65535 2 15 64512", "echo -2 4 5 3 64513"}));
}

TEST_F(expander_fixture, EchoKeysOfTheTwoFamiliesRunTheirOwnEmitter)
{
    key_shot(shot_key(1, 0, 0, 0));
    const words hr = hr_shot_key(2, 1, 0, 0);
    x.packed_key_laser_shot_2angles_hr(hr.data(), hr.data() + hr.size());
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0", "hr 2 0 0"}));
    // A narrow echo key queues its echo but only looks at the narrow shot queues...
    key_shot(shot_key(3, 0, 0, 0));
    EXPECT_EQ(sink.events.size(), 2u);
    // ...while the owed echo still blocks them; the wide echo key delivers it.
    const words e = echo_key(4, 0, 0, 0, 0);
    x.packed_key_echo_hr(e.data(), e.data() + e.size());
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0", "hr 2 0 0", "echo 4 0 0 0 0"}));
    key_echo(echo_key(5, 0, 0, 0, 0));
    EXPECT_EQ(sink.events.back(), "shot 3 0 0");
}

// Index 1 is the echo, the second delivery. The throw leaves the echo queued and still owed, and
// an empty echo frame retries and delivers it.
TEST_F(expander_fixture, FailedDeliveryKeepsTheRecordQueued)
{
    key_shot(shot_key(1, 1, 0, 0));
    sink.fail_at = 1; // the echo
    EXPECT_THROW(key_echo(echo_key(7, 0, 0, 0, 0)), std::runtime_error);
    EXPECT_EQ(x.pending_echoes(), 1u);
    EXPECT_EQ(x.queued_echoes(), 1u);
    frame_echo(words{});
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0", "echo 7 0 0 0 0"}));
    EXPECT_EQ(x.pending_echoes(), 0u);
}

TEST_F(expander_fixture, ShortPacketsAreRejectedBeforeAnythingChanges)
{
    struct short_case {
        const char* name;
        void (packed_expander::*key)(const std::uint32_t*, const std::uint32_t*);
        std::size_t words_needed;
    };
    // Each key is given one word fewer than its layout. The message names the handler, and nothing
    // may be delivered or queued afterwards.
    const short_case cases[] = {
        {"packed_key_echo", &packed_expander::packed_key_echo, 3},
        {"packed_key_echo_hr", &packed_expander::packed_key_echo_hr, 3},
        {"packed_key_echo_hr_1", &packed_expander::packed_key_echo_hr_1, 3},
        {"packed_key_laser_shot_2angles", &packed_expander::packed_key_laser_shot_2angles, 3},
        {"packed_key_laser_shot_2angles_rad", &packed_expander::packed_key_laser_shot_2angles_rad,
         4},
        {"packed_key_laser_shot_2angles_hr", &packed_expander::packed_key_laser_shot_2angles_hr,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const words body(c.words_needed - 1, 0x01010101u);
        try {
            (x.*c.key)(body.data(), body.data() + body.size());
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("compressed_packets::on_") + c.name + ": truncated packet");
        }
    }
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(x.queued_echoes(), 0u);
    EXPECT_EQ(x.queued_shots(), 0u);

    key_shot(shot_key(1, 0, 0, 0));
    // Two words hold the head and one element, so a count of 2 is too many. Two echo elements need
    // 4 words, not 3, and a wide frame's head alone needs 2 words.
    const words frame = shot_frame(1, 0, 0, 0, {{0, 0, 0, 0}}); // 2 words: room for 1 element
    EXPECT_THROW(frame_shot(frame, 2), std::runtime_error);
    const words echoes(3);
    EXPECT_THROW(x.packed_frame_echo(echoes.data(), 2, echoes.data() + echoes.size()),
                 std::runtime_error);
    const words tiny(1);
    EXPECT_THROW(x.packed_frame_laser_shot_2angles_hr(tiny.data(), 0, tiny.data() + 1),
                 std::runtime_error);
    EXPECT_EQ(sink.events, (lines{"shot 1 0 0"}));
    // The failed frames leave the key's values as they were.
    EXPECT_EQ(x.shot_values(), (shot_record{1, 0, 0, 0}));
}

// --- Shot-echo streams -------------------------------------------------------

namespace {

// Version 2 goes to packed_shot_echos_hr and version 3 to packed_shot_echos_sbl_hr; cut_at_end
// passes through unchanged.
void expand(packed_expander& x, const stream& s, bool cut_at_end = false)
{
    const std::uint32_t* b = s.body.data();
    if (s.version == 2)
        x.packed_shot_echos_hr(b, b + s.body.size(), cut_at_end);
    else
        x.packed_shot_echos_sbl_hr(b, b + s.body.size(), cut_at_end);
}

std::string error_of(packed_expander& x, const stream& s)
{
    try {
        expand(x, s);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// Runs each test once per version; stream picks each kind's code from GetParam().
class stream_formats : public ::testing::TestWithParam<int> {
protected:
    recording_sink sink;
    packed_expander x{sink, false};
    stream make() { return stream{GetParam(), {}}; }
};

INSTANTIATE_TEST_SUITE_P(Versions, stream_formats, ::testing::Values(2, 3));

TEST_P(stream_formats, ShotDifferencesAndEchoes)
{
    stream s = make();
    s.shot(1000, 50, 60)
        .full(100, 2, -3)
        .brief(-1, 1, 0)
        .echo(-5, 10, 4, 7)
        .echo_diff(1, 2, -1, -8);
    expand(x, s);
    // full adds to the shot: 1000+100, 50+2, 60-3. brief adds the last full step plus its own:
    // 1100+100-1, 52+2+1, 57-3+0. The echo prints g2 + g3 = 14. echo_diff gives -5+1, 10+2, 14+2-1
    // and 7-8 wrapping to 65535.
    EXPECT_EQ(sink.events, (lines{"hr 1000 50 60", "hr 1100 52 57", "hr 1199 55 54",
                                  "echo -5 10 14 0 7", "echo -4 12 15 0 65535"}));
}

TEST_P(stream_formats, ShortDifferenceBeforeAnyFullOneStartsFromZero)
{
    stream s = make();
    s.shot(10, 10, 10).brief(3, -2, 1);
    expand(x, s);
    // With no full sub-package yet, the full step is zero, so only the brief's own differences
    // apply: 10+3, 10-2, 10+1.
    EXPECT_EQ(sink.events, (lines{"hr 10 10 10", "hr 13 8 11"}));
}

TEST_P(stream_formats, StateCarriesOverToTheNextPacket)
{
    stream a = make();
    a.shot(1ull << 48, 0x3FFFFF, 0).full(0x1FFFFFFF, -1, 1).echo(1, 2, 3, 4);
    expand(x, a);
    stream b = make();
    b.brief(1, 0, 0).echo_diff(0, 0, 0, 0);
    expand(x, b);
    EXPECT_EQ(sink.events.back(), "echo 1 2 5 0 4");
    EXPECT_EQ(sink.events[3], "hr " + std::to_string((1ull << 48) + 2 * 0x1FFFFFFFull + 1) +
                                  " 4194301 2");
}

TEST_P(stream_formats, SubpackageRunningPastTheBodyIsReported)
{
    struct truncated_case {
        sp kind;
        std::size_t words;
        const char* detail;
    };
    const truncated_case cases[] = {
        {sp::shot_key, 2, ""}, {sp::full, 1, ""}, {sp::echo_key, 2, ""}, {sp::echo_diff, 1, ""}};
    for (const auto& c : cases) {
        stream s = make();
        s.shot(5, 0, 0);
        // Reads the code back from the low 3 bits of the word begin returned, so the expected
        // message follows the version.
        const unsigned code = s.body[s.begin(c.kind, c.words)] & 7u;
        SCOPED_TRACE(code);
        sink.events.clear();
        // The body vector holds exactly these words, so any read past it is caught.
        EXPECT_EQ(error_of(x, s), "Truncated subpackage v" + std::to_string(GetParam()) + ": " +
                                      std::to_string(code));
        EXPECT_EQ(sink.events, (lines{"hr 5 0 0"}));
    }
}

TEST_P(stream_formats, ABodyCutOffEndsWithItsLastWholeSubpackage)
{
    // Each sub-package yields one packet here; `ends` holds where each one ends.
    stream s = make();
    std::vector<std::size_t> ends;
    const auto mark = [&](const stream& built) { ends.push_back(built.body.size()); };
    mark(s.shot(5, 1, 2));
    mark(s.full(10, 1, 1));
    mark(s.brief(1, 0, 0));
    mark(s.echo(7, 8, 9, 10));
    mark(s.echo_diff(1, 1, 1, 1));
    if (GetParam() == 3) {
        mark(s.header(1, {{1, 2, 3}, {4, 5, 6}}));
        mark(s.data(2, 5, 0, 0, {1, 2, 3}));
    }
    mark(s.shot(6, 0, 0));
    recording_sink whole_sink;
    packed_expander whole{whole_sink, false};
    expand(whole, s);
    ASSERT_EQ(whole_sink.events.size(), ends.size());

    // With cut_at_end, exactly the sub-packages that end at or before the cut are delivered;
    // upper_bound counts them. For example, a cut at 3 words, the end of the shot key, gives one
    // event.
    for (std::size_t cut = 0; cut <= s.body.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The body vector holds exactly the words before the cut, so any read past
        // them is caught.
        stream cut_off = make();
        cut_off.body.assign(s.body.begin(), s.body.begin() + static_cast<std::ptrdiff_t>(cut));
        recording_sink sink;
        packed_expander x{sink, false};
        expand(x, cut_off, true);
        const auto whole_ones = std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin();
        EXPECT_EQ(sink.events, lines(whole_sink.events.begin(),
                                     whole_sink.events.begin() + whole_ones));
        // Without the cut the short sub-package is an error.
        if (cut != 0 && std::find(ends.begin(), ends.end(), cut) == ends.end()) {
            EXPECT_NE(error_of(x, cut_off).find("Truncated subpackage"), std::string::npos);
        }
    }
}

TEST(ShotEchoStreams, VersionTwoEndCodeStopsTheExpansion)
{
    recording_sink sink;
    packed_expander x{sink, false};
    stream s{2, {}};
    // The version 2 end code comes first, so the shot after it is never read.
    s.raw(0, 1);
    s.shot(1, 2, 3);
    expand(x, s);
    EXPECT_TRUE(sink.events.empty());

    stream t{2, {}};
    // The end code stops the expansion before code 6, so no unknown-code error is raised.
    t.shot(1, 2, 3).raw(0, 1);
    t.raw(6, 1); // never reached
    expand(x, t);
    EXPECT_EQ(sink.events, (lines{"hr 1 2 3"}));
}

TEST(ShotEchoStreams, UnknownCodes)
{
    recording_sink sink;
    packed_expander x{sink, false};
    // Codes 6 and 7 are both unknown in version 2; in version 3, 7 is a data block, so only 6 is
    // tested.
    for (const unsigned code : {6u, 7u}) {
        stream s{2, {}};
        s.shot(9, 0, 0).raw(code, 4);
        EXPECT_EQ(error_of(x, s), "Unknown subpackage v2: " + std::to_string(code));
    }
    stream s{3, {}};
    s.shot(9, 0, 0).raw(6, 4);
    EXPECT_EQ(error_of(x, s), "Unknown subpackage v3: 6");
    // What came before the bad code stays delivered and counted in the state.
    EXPECT_EQ(sink.events, (lines{"hr 9 0 0", "hr 9 0 0", "hr 9 0 0"}));
    EXPECT_EQ(x.stream_v3().shot.counter, 9u);
}

TEST(ShotEchoStreams, VersionThreeCodeZeroIsAShotKey)
{
    recording_sink sink;
    packed_expander x{sink, false};
    stream s{3, {}};
    // The echo prints 1+1 for field 3. Code 0 at the end decodes as a version 3 shot key, not an
    // end.
    s.echo(1, 1, 1, 1).shot(0, 0, 0); // code 0 in the last words of the body
    expand(x, s);
    EXPECT_EQ(sink.events, (lines{"echo 1 1 2 0 1", "hr 0 0 0"}));
}

TEST(ShotEchoStreams, TheTwoFormatsKeepSeparateState)
{
    recording_sink sink;
    packed_expander x{sink, false};
    stream v2{2, {}};
    v2.shot(100, 0, 0).full(10, 0, 0);
    expand(x, v2);
    stream v3{3, {}};
    v3.brief(1, 0, 0);
    expand(x, v3);
    // The version 3 brief starts from that version's zeroed state, 0+1, untouched by version 2's
    // shot 100 and full step 10.
    EXPECT_EQ(sink.events.back(), "hr 1 0 0");
}

TEST(ShotEchoStreams, ChannelBlocks)
{
    recording_sink sink;
    packed_expander x{sink, false};
    stream s{3, {}};
    // Data for channel 5 without a header yields an implicit header first.
    s.shot(77, 0, 0)
        .data(-3, 5, 1, 2, {10, 11}) // channel 5 with no header yet: an implicit one
        .data(4, 5, 0, 0, {})        // the shot has a header now
        .data(1, 4, 0, 0, {1})       // other channels never get one
        .shot(78, 0, 0)
        .header(9, {{1, 0x3FFFF, 0x3FF}, {2, 3, 4}})
        .data(2, 5, 0, 0, {5})
        .header(8, {});
    expand(x, s);
    // The implicit header has unread_2 0 and the single entry [5,0,0]. The later headers take the
    // current shot counter 78, and an empty header still yields a line.
    EXPECT_EQ(sink.events,
              (lines{"hr 77 0 0", "header 77 0 0 0 [5,0,0]", "data -3 5 1 2 [10 11]",
                     "data 4 5 0 0 []", "data 1 4 0 0 [1]", "hr 78 0 0",
                     "header 78 9 0 0 [1,262143,1023 2,3,4]", "data 2 5 0 0 [5]",
                     "header 78 8 0 0 []"}));
}

TEST(ShotEchoStreams, SkippingChannelBlocksDecodesShotsAndEchoesAlike)
{
    stream s{3, {}};
    s.shot(1, 2, 3)
        .header(9, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})
        .full(5, 1, 1)
        .data(-3, 5, 1, 2, {10, 11, 12})
        .echo(4, 5, 6, 7)
        .data(0, 1, 0, 0, {})
        .echo_diff(1, 1, 1, 1)
        .brief(0, 0, 0);

    recording_sink all;
    packed_expander full{all, false};
    expand(full, s);
    recording_sink skipped;
    packed_expander skipping{skipped, true};
    expand(skipping, s);

    lines expected;
    for (const auto& line : all.events)
        if (line.rfind("header", 0) != 0 && line.rfind("data", 0) != 0)
            expected.push_back(line);
    // Five lines survive the filter: the shot, full, echo, echo diff and brief; skipping must
    // yield the same five in order.
    EXPECT_EQ(expected.size(), 5u);
    EXPECT_EQ(skipped.events, expected);
}

TEST(ShotEchoStreams, ChannelCountsLargerThanTheBodyAreReported)
{
    // Skipping must still check each block against the body, so both modes report the same errors.
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        recording_sink sink;
        packed_expander x{sink, skip};

        stream header{3, {}};
        header.shot(1, 0, 0).header(2, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
        header.body.pop_back(); // one entry short
        // Three entries need four words and only three are left.
        EXPECT_EQ(error_of(x, header), "Truncated subpackage v3: 5 (3 entries)");

        stream data{3, {}};
        data.shot(1, 0, 0).data(0, 5, 0, 0, std::vector<std::uint32_t>(1023, 7));
        // The block keeps its two head words and 23 of its 1023 samples.
        data.body.resize(data.body.size() - 1000);
        EXPECT_EQ(error_of(x, data), "Truncated subpackage v3: 7 (1023 samples)");

        stream fixed{3, {}};
        fixed.shot(1, 0, 0).raw(7, 1); // the fixed part of a data block needs 2 words
        EXPECT_EQ(error_of(x, fixed), "Truncated subpackage v3: 7");
        // The same sink serves all three streams, so each contributes its shot before failing.
        EXPECT_EQ(sink.events, (lines{"hr 1 0 0", "hr 1 0 0", "hr 1 0 0"}));
    }
}
