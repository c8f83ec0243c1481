/*
 * Tests compressed_packets, the consumer that expands packed packets into plain ones and hands
 * them to the plain packets' handlers. The recorder subclass turns the packet hook and each plain
 * handler into a line of text, and notes current_id for each handled packet. Tests build packed
 * bodies with the packed_bodies.hpp builders and wrap them with packet(). They feed them through
 * dispatch or dispatch_last, then compare the recorded lines, packet_count and error messages.
 * Several tests reuse one recorder across packets because the expansion keeps state between them:
 * shots queued behind owed echoes, the last shot values and the stream state.
 */
#include "compressed/compressed_packets.hpp"
#include "field_reading_consumer.hpp"
#include "packed_bodies.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scanlib;
using namespace packed_test;

namespace {

namespace ci = catalogue_index;
using lines = std::vector<std::string>;

// Formats an id the way the expected lines show it, e.g. {45, 0} becomes "45.0".
std::string text(const packet_id& id)
{
    return std::to_string(id.id) + "." + std::to_string(id.version);
}

// Records the hooks and the plain packets' handlers as lines of text, reading
// every field through the views it is handed.
class recorder : public compressed_packets {
public:
    explicit recorder(bool skip_channel_blocks = false) : compressed_packets(skip_channel_blocks)
    {
    }

    lines calls;
    // Filled only through note, so it has one entry per handler line and none for the "packet"
    // lines; its indices do not line up with those of calls.
    std::vector<packet_id> rebuilt_under; // current_id while a rebuilt packet is handled

    // Records every packet the hook sees, so packed packets appear here even when their handlers
    // are never reached; ShortPacketsNeverReachTheExpansion relies on this line being written
    // before a short body throws.
    void on_packet(const packet_id& current, const packet_frame&) override
    {
        calls.push_back("packet " + text(current));
    }
    void on_laser_shot_2angles(const packet_view_t<ci::laser_shot_2angles>& v) override
    {
        note("ls2 " + num(v.counter()) + " " + num(v.line_count()) + " " + num(v.frame_count()));
    }
    void on_laser_shot_1angle(const packet_view_t<ci::laser_shot_1angle>& v) override
    {
        note("ls1 " + num(v.counter()) + " " + num(v.line_count()));
    }
    void on_laser_shot(const packet_view_t<ci::laser_shot>& v) override
    {
        note("ls0 " + num(v.counter()));
    }
    void on_laser_shot_2angles_rad(const packet_view_t<ci::laser_shot_2angles_rad>& v) override
    {
        note("rad " + num(v.counter()) + " " + num(v.line_count()) + " " + num(v.frame_count()) +
             " " + num(v.shot_value()));
    }
    void on_laser_shot_2angles_hr(const packet_view_t<ci::laser_shot_2angles_hr>& v) override
    {
        note("hr " + num(v.counter()) + " " + num(v.line_count()) + " " + num(v.frame_count()));
    }
    void on_echo(const packet_view_t<ci::echo>& v) override
    {
        note("echo " + num(v.range_count()) + " " + num(v.amplitude()) + " " +
             num(v.reflectance()) + " " + num(v.flags()) + " " + num(v.deviation()));
    }
    void on_sbl_dg_channel_header_1(const packet_view_t<ci::sbl_dg_channel_header_1>& v) override
    {
        // Entries print as channel,e2,e3 separated by spaces, e.g. one entry {5, 0, 0} gives
        // "[5,0,0]"; the sequence check sits before the bracket so a mismatch shows in the
        // comparison.
        std::string line = "header " + num(v.shot_counter()) + " " + num(v.unread_2()) + " " +
                           num(v.unread_3()) + " " + num(v.unread_4()) + sequence(v) + " [";
        for (std::uint64_t i = 0; i < v.size(); ++i)
            line += (i ? " " : "") + num(v.channel(i)) + "," + num(v.unread_e2(i)) + "," +
                    num(v.unread_e3(i));
        note(line + "]");
    }
    void on_sbl_dg_channel_data_compressed(
        const packet_view_t<ci::sbl_dg_channel_data_compressed>& v) override
    {
        std::string line = "data " + num(v.unread_1()) + " " + num(v.channel()) + " " +
                           num(v.unread_3()) + " " + num(v.unread_4()) + sequence(v) + " [";
        for (std::uint64_t i = 0; i < v.size(); ++i)
            line += (i ? " " : "") + num(v.sample(i));
        note(line + "]");
    }

private:
    template <typename T>
    static std::string num(T v)
    {
        return std::to_string(v);
    }
    // A rebuilt sequence presents exactly its elements, none of them marked as read.
    template <class View>
    static std::string sequence(const View& v)
    {
        // All three conditions must hold for an empty suffix: the capacity equals the element
        // count, and the cursor is untouched with max_index 0. Any difference adds a suffix that
        // no expected line contains, so the test fails.
        const bool exact = v.seq.capacity == static_cast<std::int64_t>(v.size()) &&
                           !v.seq.touched && v.seq.max_index == 0;
        return exact ? "" : " (sequence cursor not as rebuilt)";
    }
    // Keeps calls and rebuilt_under in step; current_id is read at handler time, which is what the
    // first test checks against the packed packet's id.
    void note(std::string line)
    {
        calls.push_back(std::move(line));
        rebuilt_under.push_back(current_id);
    }
};

// The header is a word of all ones followed by the id in the high 16 bits and the version in the
// low 16. For example, {45, 0} gives 45 << 16 = 0x002D0000; the body words follow unchanged.
words packet(packet_id id, const words& body)
{
    words p{0xFFFFFFFFu, id.id << 16 | id.version};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Every packet fed through run must make dispatch return false; a throw escapes to the caller,
// which is what the EXPECT_THROW cases rely on.
void run(basic_packets& consumer, const words& p)
{
    EXPECT_FALSE(consumer.dispatch(p.data(), p.data() + p.size()));
}

// Only std::runtime_error is caught; its message is returned, and "no error" is returned when
// dispatch finishes normally.
std::string error_of(basic_packets& consumer, const words& p)
{
    try {
        consumer.dispatch(p.data(), p.data() + p.size());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

const packet_id key_echo_id{47, 0};
const packet_id frame_echo_id{48, 0};
const packet_id key_shot_id{45, 0};
const packet_id frame_shot_id{46, 0};
const packet_id stream_v2_id{86, 0};
const packet_id stream_v3_id{109, 0};

} // namespace

TEST(CompressedPackets, ShotKeyOnAFreshConsumerReachesAllThreeShotVersions)
{
    recorder r;
    run(r, packet(key_shot_id, shot_key(100, 0, 0xABCDEF, 7)));
    EXPECT_EQ(r.calls, (lines{"packet 45.0", "ls2 100 11259375 7", "ls1 100 11259375", "ls0 100"}));
    // Three handler calls still count as one packet: packet_count grows by the shots and echoes
    // yielded, not by the versions each shot is handed out as.
    EXPECT_EQ(r.packet_count, 1u);
    // Rebuilt packets are handled inside the packed packet's step.
    for (const packet_id& id : r.rebuilt_under)
        EXPECT_EQ(id, key_shot_id);
}

// One recorder runs through all steps, so the shot key of step two is the base for the frame in
// step three. Counts: 1; +1 for the key's shot; +5 for the leading shot and four element shots; +1
// for an echo frame that yields nothing; +1 for the plain echo.
TEST(CompressedPackets, PacketCountGrowsByThePlainPacketsAPacketYields)
{
    recorder r;
    struct step {
        words packet;
        std::uint32_t count_after;
    };
    const step steps[] = {
        // A shot frame before any shot key yields nothing and counts as itself.
        {packet(frame_shot_id, shot_frame(1, 0, 0, 0, {{0, 0, 0, 0}})), 1},
        {packet(key_shot_id, shot_key(0, 0, 0, 0)), 2},
        // Leading shot and four element shots: five plain packets.
        {packet(frame_shot_id,
                shot_frame(1, 0, 0, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}})),
         7},
        // Echo data nobody owes: queued, nothing yielded.
        {packet(frame_echo_id, echo_frame({{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}})), 8},
        // A plain packet counts as one.
        {packet({42, 0}, echo_key(1, 2, 3, 4, 5)), 9},
    };
    for (const auto& s : steps) {
        run(r, s.packet);
        EXPECT_EQ(r.packet_count, s.count_after);
    }
    // Six ls2 lines: one from the shot key and five from the frame; the shot frame before any key
    // adds none.
    EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(),
                            [](const std::string& c) { return c.rfind("ls2", 0) == 0; }),
              6);
    EXPECT_EQ(r.calls.back(), "echo 1 2 3 4 5");
}

// Shot 1 owes two echoes, so shot 2 waits. The echo key pays one. The frame's first element adds
// to the key: -1+1, 10+1, 20+1, flags set to 3, deviation 0+1. That pays the second echo and
// releases shot 2; the second element stays queued. Count: 1, 1 for the queued key, 1, then 2.
TEST(CompressedPackets, QueuedShotsGoOutWhenTheirPredecessorsEchoesArrive)
{
    recorder r;
    run(r, packet(key_shot_id, shot_key(1, 2, 0, 0)));
    run(r, packet(key_shot_id, shot_key(2, 0, 0, 0)));
    run(r, packet(key_echo_id, echo_key(-1, 10, 20, 0, 0)));
    run(r, packet(frame_echo_id, echo_frame({{1, 1, 1, 3, 1}, {1, 1, 1, 3, 1}})));
    EXPECT_EQ(r.calls, (lines{"packet 45.0", "ls2 1 0 0", "ls1 1 0", "ls0 1",
                              "packet 45.0",
                              "packet 47.0", "echo -1 10 20 0 0",
                              "packet 48.0", "echo 0 11 21 3 1", "ls2 2 0 0", "ls1 2 0", "ls0 2"}));
    EXPECT_EQ(r.packet_count, 5u);
}

// Clearing the plain types in wanted does not stop their handlers from being called for rebuilt
// packets.
TEST(CompressedPackets, RebuiltPacketsBypassWanted)
{
    recorder r;
    r.wanted.reset(ci::laser_shot_2angles);
    r.wanted.reset(ci::laser_shot_1angle);
    r.wanted.reset(ci::laser_shot);
    r.wanted.reset(ci::echo);
    run(r, packet(key_shot_id, shot_key(3, 1, 0, 0)));
    run(r, packet(key_echo_id, echo_key(4, 0, 0, 0, 0)));
    EXPECT_EQ(r.calls, (lines{"packet 45.0", "ls2 3 0 0", "ls1 3 0", "ls0 3", "packet 47.0",
                              "echo 4 0 0 0 0"}));

    // A packed packet that is not wanted is not expanded.
    recorder unwanted;
    // With the packed shot key itself unwanted, not even the packet hook runs, so calls stays
    // empty.
    unwanted.wanted.reset(ci::packed_key_laser_shot_2angles);
    run(unwanted, packet(key_shot_id, shot_key(3, 0, 0, 0)));
    EXPECT_TRUE(unwanted.calls.empty());
}

// An id 63 version 1 body is a wide shot key with one more word; it is rebuilt as a 63.0 packet
// and its shot. The counter 0x123456789 prints as 4886718345 and 0x654321 as 6636321; the trailing
// word shows in no field.
TEST(CompressedPackets, MtaShotKeyRebuildsTheShotOfItsFirstFourFields)
{
    words mta = hr_shot_key(0x123456789ull, 0, 0x654321, 99);
    mta.push_back(0xDEADBEEFu);
    recorder r;
    run(r, packet({63, 1}, mta));
    EXPECT_EQ(r.calls, (lines{"packet 63.1", "packet 63.0", "hr 4886718345 6636321 99"}));
    EXPECT_EQ(r.packet_count, 1u);
}

// The 92.0 echo's field 3 is taken relative to field 2 modulo 2^16: 0xFFFF + 2 wraps to 1, as the
// _hr_1 echo key test in packed_expander_test.cpp also shows.
TEST(CompressedPackets, WideFamilyAndRadShots)
{
    recorder r;
    run(r, packet({63, 0}, hr_shot_key(5, 1, 1, 1)));
    run(r, packet({92, 0}, echo_key(7, 0xFFFF, 2, 0, 0)));
    run(r, packet({51, 0}, rad_shot_key(8, 0, 1, 2, 3)));
    EXPECT_EQ(r.calls, (lines{"packet 63.0", "hr 5 1 1", "packet 92.0", "echo 7 65535 1 0 0",
                              "packet 51.0", "rad 8 1 2 3"}));
}

// The first key owes an echo, so a short echo key that reached the expansion would change its
// state. Only the three packet hook lines appear, because each short body throws before any
// handler.
TEST(CompressedPackets, ShortPacketsNeverReachTheExpansion)
{
    recorder r;
    run(r, packet(key_shot_id, shot_key(1, 1, 0, 0)));
    r.calls.clear();
    // Bodies one word short of their layouts; the vectors hold exactly the packet.
    EXPECT_THROW(run(r, packet(key_echo_id, words(2, 0))), std::runtime_error);
    EXPECT_THROW(run(r, packet(frame_shot_id, words(1, 0))), std::runtime_error);
    EXPECT_THROW(run(r, packet({63, 1}, words(3, 0))), std::runtime_error);
    EXPECT_EQ(r.calls, (lines{"packet 47.0", "packet 46.0", "packet 63.1"}));
}

// Version 2: the echo's field 3 is printed as g2 + g3, so 10 + 4 gives 14. Version 3: a data block
// for channel 5 before any header first yields an implicit header carrying the shot counter 11.
// The stream's echo diff starts from version 3's own zeroed echo state, so h1 = 1 prints as 1.
TEST(CompressedPackets, ShotEchoStreams)
{
    recorder r;
    stream v2{2, {}};
    v2.shot(10, 20, 30).echo(-1, 10, 4, 5);
    run(r, packet(stream_v2_id, v2.body));
    EXPECT_EQ(r.calls, (lines{"packet 86.0", "hr 10 20 30", "echo -1 10 14 0 5"}));
    EXPECT_EQ(r.packet_count, 2u);

    stream v3{3, {}};
    v3.shot(11, 0, 0)
        .data(-2, 5, 1, 2, {7, 8})
        .header(3, {{1, 2, 3}})
        .data(1, 5, 0, 0, {})
        .echo_diff(1, 0, 0, 0);
    r.calls.clear();
    run(r, packet(stream_v3_id, v3.body));
    EXPECT_EQ(r.calls, (lines{"packet 109.0", "hr 11 0 0", "header 11 0 0 0 [5,0,0]",
                              "data -2 5 1 2 [7 8]", "header 11 3 0 0 [1,2,3]", "data 1 5 0 0 []",
                              "echo 1 0 0 0 0"}));
    // The two lines from version 2 plus six from version 3: shot, implicit header, data, header,
    // data and echo.
    EXPECT_EQ(r.packet_count, 2u + 6u);

    // Passing true drops the header and data lines but keeps the shot and echo around them.
    recorder skipping{true};
    run(skipping, packet(stream_v3_id, v3.body));
    EXPECT_EQ(skipping.calls, (lines{"packet 109.0", "hr 11 0 0", "echo 1 0 0 0 0"}));
}

// Each error leaves dispatch as a runtime_error naming the code; lines handled before it stay
// recorded. The "big" stream has no shot, so only its packet line appears.
TEST(CompressedPackets, StreamErrorsLeaveDispatch)
{
    recorder r;
    stream v2{2, {}};
    v2.shot(1, 0, 0).raw(6, 1);
    EXPECT_EQ(error_of(r, packet(stream_v2_id, v2.body)), "Unknown subpackage v2: 6");
    stream v3{3, {}};
    v3.shot(2, 0, 0).raw(6, 1);
    EXPECT_EQ(error_of(r, packet(stream_v3_id, v3.body)), "Unknown subpackage v3: 6");
    stream big{3, {}};
    big.raw(7, 2);
    // Writes the 10-bit sample count at bit 3 of the data block's first word, just after its 3-bit
    // code.
    big.set<10>(0, 3, 1000u); // 1000 samples announced, none present
    EXPECT_EQ(error_of(r, packet(stream_v3_id, big.body)),
              "Truncated subpackage v3: 7 (1000 samples)");
    EXPECT_EQ(r.calls, (lines{"packet 86.0", "hr 1 0 0", "packet 109.0", "hr 2 0 0",
                              "packet 109.0"}));
}

// dispatch_last treats a data block that runs past the body as the packet's cut end. It returns
// false and keeps the shot decoded before the block.
TEST(CompressedPackets, TheStreamsLastPacketKeepsWhatCameBeforeItsCut)
{
    recorder r;
    stream cut{3, {}};
    cut.shot(4, 0, 0).data(0, 1, 0, 0, {1, 2, 3});
    cut.body.pop_back(); // the data block one sample short
    const words last = packet(stream_v3_id, cut.body);
    EXPECT_FALSE(r.dispatch_last(last.data(), last.data() + last.size()));
    EXPECT_EQ(r.calls, (lines{"packet 109.0", "hr 4 0 0"}));

    // An unknown code is no cut: it fails the last packet too.
    stream unknown{2, {}};
    unknown.shot(1, 0, 0).raw(6, 1);
    const words bad = packet(stream_v2_id, unknown.body);
    try {
        r.dispatch_last(bad.data(), bad.data() + bad.size());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown subpackage v2: 6");
    }

    // Only the packet handed to dispatch_last is taken as cut, however it ended.
    r.calls.clear();
    // The same words given to dispatch are an error again, reporting the three samples the block
    // announces.
    EXPECT_EQ(error_of(r, last), "Truncated subpackage v3: 7 (3 samples)");
    EXPECT_EQ(r.calls, (lines{"packet 109.0", "hr 4 0 0"}));
}

// Traced count: 4 for the packed packets themselves, then 3 for the shot in its three versions, 1
// for the echo and 1 for the rad shot. The stream adds 5: shot, implicit header, data, header and
// echo.
TEST(CompressedPackets, RebuiltViewsReadInFullWithinTheRebuildBuffer)
{
    // Every field of every view, packed and rebuilt, is read; under AddressSanitizer
    // a read outside a packet or the rebuild buffer would show.
    test_support::expanding_field_reader reader(false);
    stream v3{3, {}};
    v3.shot(1, 2, 3)
        .data(7, 5, 1, 1, std::vector<std::uint32_t>(1023, 9))
        .header(1, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}, {7, 7, 7}})
        .echo(1, 1, 1, 1);
    const words packets[] = {
        packet(key_shot_id, shot_key(1, 1, 0, 0)),
        packet(frame_echo_id, echo_frame({{1, 0, 0, 0, 0}})),
        packet({51, 0}, rad_shot_key(1, 0, 0, 0, 0)),
        packet(stream_v3_id, v3.body),
    };
    for (const words& p : packets)
        run(reader, p);
    // Four packed packets; a shot as three versions, an echo, a rad shot; a stream
    // shot, implicit header, data, header and echo.
    EXPECT_EQ(reader.typed_calls, 4u + 3u + 1u + 1u + 5u);
}
