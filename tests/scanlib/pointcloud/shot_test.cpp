/*
 * Tests how the pointcloud layer turns laser-shot, echo, gap and measurement packets into engine
 * calls, shot state and target reports. Each test feeds packets to a recording_engine, either with
 * the packet helpers' `to` or with `dispatch` on raw words, and then checks what the engine
 * recorded. The two helpers here encode explicit-time shots and echo gap data; the shot, echo and
 * channel helpers come from the fixture. Units, channel models and the MTA ring set earlier in a
 * test stay in force for the later packets of that test, so the order of steps inside a test
 * matters.
 */
#include "engine_fixture.hpp"
#include "../compressed/packed_bodies.hpp"

#include "input/connection.hpp"
#include "exceptions.hpp"
#include "rxp_writer.hpp"
#include "input/rxpmarker.hpp"
#include "open/create_connection.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace engine_test;

namespace {

using calls = std::vector<std::string>;

// One second on the default 100 ns counter, so a counter of `3 * second` reads back as a systime
// of 3.0.
constexpr std::uint32_t second = 10'000'000; // counts of 100 ns

// Encodes a laser_shot_utctime_origin_direction packet from raw stamp, skip byte and beam
// components, then delivers it. The engine scales the raw values by the units in force: origin 1
// at unit 0.5 gives 0.5.
void utc_shot(basic_packets& e, std::uint64_t stamp, std::uint8_t skip,
              std::array<std::int16_t, 3> origin, std::array<std::int32_t, 3> direction)
{
    packet<catalogue_index::laser_shot_utctime_origin_direction> p;
    using v = decltype(p)::view;
    v::put_utc_time(p.body(), stamp);
    v::put_skip(p.body(), skip);
    for (std::uint64_t j = 0; j < 3; ++j) {
        v::put_beam_origin(p.body(), j, origin[j]);
        v::put_beam_direction(p.body(), j, direction[j]);
    }
    p.to(e);
}

// One element of an echo gap packet, written as run_start and run_length.
struct gap_run {
    std::uint32_t start;
    std::uint32_t count;
};

// Encodes an echo_gap_data packet sized to `runs.size()` elements, so a test can write more
// elements than the gap layout holds.
void gap(basic_packets& e, std::uint64_t c0, std::uint64_t c1, std::uint32_t l0,
         std::uint32_t l1, std::uint32_t f0, std::uint32_t f1, std::uint32_t positions,
         const std::vector<gap_run>& runs)
{
    packet<catalogue_index::echo_gap_data> p(runs.size());
    using v = decltype(p)::view;
    v::put_start_counter(p.body(), c0);
    v::put_start_line_count(p.body(), l0);
    v::put_start_frame_count(p.body(), f0);
    v::put_end_counter(p.body(), c1);
    v::put_end_line_count(p.body(), l1);
    v::put_end_frame_count(p.body(), f1);
    v::put_position_count(p.body(), positions);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        v::put_run_start(p.body(), i, runs[i].start);
        v::put_run_length(p.body(), i, runs[i].count);
    }
    p.to(e);
}

} // namespace

// In the first case the first shot produces "check", "apply" and "started" and the second shot
// adds nothing; meas_start then finishes that measurement and starts a new one. In the second case
// meas_start has already started it, so the shot adds no second "started".
TEST(PointcloudShot, TheFirstMeasurementPacketStartsTheMeasurementOnce)
{
    recording_engine engine;
    shot(engine, 100);
    shot(engine, 200);
    empty_packet<catalogue_index::meas_start>(engine);
    EXPECT_EQ(engine.calls, (calls{"check", "apply", "started", "finished", "started"}));

    recording_engine started;
    empty_packet<catalogue_index::meas_start>(started);
    shot(started, 100);
    EXPECT_EQ(started.calls, (calls{"check", "apply", "started"}));
}

TEST(PointcloudShot, ShotPacketsDeliverCountsAndCounterToOneShot)
{
    recording_engine engine;
    add_channel(engine, 0);
    shot(engine, 3 * second, 11, 22);
    EXPECT_EQ(shot_of(engine).line_count, 11u);
    EXPECT_EQ(shot_of(engine).frame_count, 22u);
    // The angles carry the same raw counts as the line and frame counts.
    EXPECT_EQ(shot_of(engine).line_angle, 11);
    EXPECT_EQ(shot_of(engine).frame_angle, 22);
    // 3 * second counts of 100 ns give 3.0 s; with no clock synchronisation the shot's time is its
    // systime.
    EXPECT_DOUBLE_EQ(shot_of(engine).systime, 3.0);
    EXPECT_EQ(shot_of(engine).time, shot_of(engine).systime);
    EXPECT_TRUE(shot_of(engine).open);

    // A bare laser_shot keeps the counts of the packet before.
    packet<catalogue_index::laser_shot> bare;
    decltype(bare)::view::put_counter(bare.body(), 4 * second);
    bare.to(engine);
    EXPECT_EQ(shot_of(engine).line_angle, 11);
    EXPECT_DOUBLE_EQ(shot_of(engine).systime, 4.0);

    packet<catalogue_index::laser_shot_6angles> six;
    using v6 = decltype(six)::view;
    v6::put_counter(six.body(), 5 * second);
    v6::put_line_count(six.body(), 5);
    v6::put_frame_count(six.body(), 6);
    // Value is set to 1 first, so the NaN check below shows that the 6-angles packet reset it.
    shot_of(engine).value = 1;
    six.to(engine);
    EXPECT_EQ(shot_of(engine).line_angle, 5);
    EXPECT_EQ(shot_of(engine).frame_angle, 6);
    EXPECT_TRUE(std::isnan(shot_of(engine).value));

    // 0xABCDEF is wider than 16 bits and must arrive unchanged as the line count.
    shot_hr(engine, 7, 0xABCDEF, 8);
    EXPECT_EQ(shot_of(engine).line_count, 0xABCDEFu);
    EXPECT_EQ(shot_of(engine).frame_count, 8u);
}

TEST(PointcloudShot, SegmentPacketsSelectTheChannelModel)
{
    recording_engine engine;
    probe_model& first = add_channel(engine, 10);
    probe_model& second_model = add_channel(engine, 20);
    empty_packet<catalogue_index::line_start_segment_4>(engine);
    // Segment 4 selects channel 3.
    EXPECT_EQ(shot_of(engine).segment_channel, 3);
    shot(engine, 100);
    EXPECT_EQ(shot_of(engine).channel, 3);
    // Only the model added second handles channel 3. The value 20 given to add_channel shows up in
    // beam_origin.x and facet_index, which tells which model ran.
    EXPECT_EQ(second_model.calls, 1);
    EXPECT_EQ(second_model.last_channel, 3u);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(shot_of(engine).beam_origin.x, 20);
    EXPECT_EQ(shot_of(engine).facet_index, 20);

    // Segment 1 switches the next shot to the first model, whose value is 10.
    empty_packet<catalogue_index::line_start_segment_1>(engine);
    shot(engine, 200);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(shot_of(engine).beam_origin.x, 10);
}

TEST(PointcloudShot, SyncLostIsReportedOnceWithTheShotsCounterTime)
{
    recording_engine engine;
    // Two observations one second apart synchronise the shot clock.
    clocks_of(engine).shot_sync.add_pps(1000, 5000);
    clocks_of(engine).shot_sync.add_pps(1000 + second, 6000);
    ASSERT_TRUE(clocks_of(engine).shot_sync.synchronised());
    // 100 counts past the last observation is within the loss limit, so nothing is reported.
    shot(engine, 1000 + second + 100);
    EXPECT_TRUE(engine.sync_lost_at.empty());
    shot(engine, 1000 + 4 * second); // far beyond the clock's loss limit
    shot(engine, 1000 + 4 * second + 100);
    // Only the shot that loses synchronisation reports it; the next shot adds nothing.
    ASSERT_EQ(engine.sync_lost_at.size(), 1u);
    // The reported time is the losing shot's counter in seconds: (1000 + 4 * 10^7) * 1e-7 =
    // 4.0001.
    EXPECT_DOUBLE_EQ(engine.sync_lost_at[0], (1000 + 4.0 * second) * 1e-7);
}

TEST(PointcloudShot, ExplicitTimeAndBeamShots)
{
    recording_engine engine;
    units_of(engine).utc_time_unit = 0x1p-20;
    units_of(engine).utc_origin_unit = 0.5;
    units_of(engine).utc_direction_unit = 0.25;
    shot(engine, 100);
    // This echo stays pending, so target_count_of is 1 until a shot that takes effect closes it.
    echo(engine, 10, 1);
    const double before = shot_of(engine).time;

    // A non-zero flag byte: nothing at all happens.
    utc_shot(engine, 2'000'000, 1, {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(shot_of(engine).time, before);
    EXPECT_EQ(target_count_of(engine), 1u);

    enable_mta(engine, 2, 1);
    units_of(engine).systime_hr_unit = 0x1p-30;
    empty_packet<catalogue_index::line_start_segment_3>(engine);
    // The stamp 0x200000 = 2^21 at unit 2^-20 gives 2.0 s. The origin times 0.5 gives {0.5, -1,
    // 1.5} and the direction times 0.25 gives {1, -1.25, -2097152}.
    utc_shot(engine, 0x200000, 0, {1, -2, 3}, {4, -5, -8'388'608});
    // This shot closes the pending shot, whose one echo is reported as single.
    EXPECT_EQ(engine.kinds(), std::vector<echo_kind>{echo_kind::single});
    EXPECT_EQ(shot_of(engine).time, 2.0);
    EXPECT_EQ(shot_of(engine).systime, 2.0);
    EXPECT_EQ(shot_of(engine).beam_origin, (vector3{0.5, -1.0, 1.5}));
    EXPECT_EQ(shot_of(engine).beam_direction, (vector3{1.0, -1.25, -2'097'152.0}));
    EXPECT_EQ(shot_of(engine).channel, 2);
    // The emission counter is the time in high-resolution units: 2.0 / 2^-30 = 2^31 = 0x80000000.
    EXPECT_EQ(mta_of(engine).ring->emissions[0].counter, 0x80000000u);
    EXPECT_EQ(engine.calls.back(), "started");
}

TEST(PointcloudShot, ExplicitTimeShotWithoutUnitsRecordsAnUnknownEmission)
{
    // Before a units packet gives the time unit, the emission's counter has no
    // value; it is recorded as unknown rather than converted from NaN.
    struct row {
        const char* name;
        double time_unit;
        std::uint64_t stamp;
    };
    // In each row the stamp cannot become a counter: the unit is NaN, the product 1e10 * (2^64 -
    // 1) is far beyond 64 bits, or the time is negative.
    const row rows[] = {{"no unit", std::numeric_limits<double>::quiet_NaN(), 5},
                        {"beyond the counter", 1e10, ~std::uint64_t{0}},
                        {"negative unit", -1.0, 5}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recording_engine engine;
        units_of(engine).utc_time_unit = r.time_unit;
        units_of(engine).utc_origin_unit = units_of(engine).utc_direction_unit = 1;
        enable_mta(engine, 2, 1);
        utc_shot(engine, r.stamp, 0, {0, 0, 0}, {0, 0, 1});
        EXPECT_EQ(mta_of(engine).ring->emissions[0].counter, 0u);
    }
}

TEST(PointcloudShot, GapDataReplaysInterpolatedShotPositions)
{
    recording_engine engine;
    add_channel(engine, 0);
    shot(engine, 100, 7, 8);
    const double time = shot_of(engine).time;
    const vector3 origin = shot_of(engine).beam_origin;
    // Counters of 1 ps by default: 1 s to 2 s. Line counts run backwards
    // through their wrap: from 2^32 - 100 to 300 is 400 counts forward.
    gap(engine, 1'000'000'000'000, 2'000'000'000'000, 0xFFFFFF9C, 300, 10, 50, 4,
        {{1, 2}, {0, 0}, {4, 1}});
    ASSERT_EQ(engine.gap_shots.size(), 3u);
    EXPECT_DOUBLE_EQ(engine.gap_shots[0].time, 1.25);
    EXPECT_EQ(engine.gap_shots[0].line_count, 0u);
    EXPECT_EQ(engine.gap_shots[0].frame_count, 20u);
    EXPECT_DOUBLE_EQ(engine.gap_shots[1].time, 1.5);
    EXPECT_EQ(engine.gap_shots[1].line_count, 100u);
    EXPECT_DOUBLE_EQ(engine.gap_shots[2].time, 2.0);
    EXPECT_EQ(engine.gap_shots[2].line_count, 300u);
    EXPECT_EQ(engine.gap_shots[2].frame_count, 50u);

    // The shot's own fields are back.
    EXPECT_EQ(shot_of(engine).time, time);
    EXPECT_EQ(shot_of(engine).line_count, 7u);
    EXPECT_EQ(shot_of(engine).frame_count, 8u);
    EXPECT_EQ(shot_of(engine).line_angle, 7);
    EXPECT_EQ(shot_of(engine).beam_origin, origin);
}

TEST(PointcloudShot, GapDataExtrapolatesPastItsEndWithWrappingCounts)
{
    recording_engine engine;
    // Position 4000 of 1: far beyond the end, with the widest count span.
    gap(engine, 0, 1, 0, 0xFFFFFFFF, 0, 0, 1, {{4000, 1}});
    ASSERT_EQ(engine.gap_shots.size(), 1u);
    EXPECT_EQ(engine.gap_shots[0].line_count,
              static_cast<std::uint32_t>(std::uint64_t{4000} * 0xFFFFFFFFu));
}

TEST(PointcloudShot, GapDataWithoutIntervalsRefusesPositionsOnly)
{
    recording_engine engine;
    // An empty run in a gap of zero positions is accepted and yields no shot.
    gap(engine, 0, 1, 0, 0, 0, 0, 0, {{3, 0}});
    EXPECT_TRUE(engine.gap_shots.empty());
    try {
        // A run with a count in a gap of zero positions throws.
        gap(engine, 0, 1, 0, 0, 0, 0, 0, {{3, 0}, {0, 1}});
        FAIL() << "a gap without intervals was replayed";
    } catch (const scanlib_exception& e) {
        EXPECT_STREQ(e.what(),
                     "pointcloud::on_echo_gap_data: shot positions in a gap without intervals");
    }
    // The throw leaves no partial replay behind.
    EXPECT_TRUE(engine.gap_shots.empty());
}

TEST(PointcloudShot, GapDataReplaysNoMoreElementsThanTheLayoutHolds)
{
    // Words after the sixteenth element are not gap data: neither replayed nor
    // checked against a gap without intervals.
    std::vector<gap_run> runs(16, {0, 1});
    runs.resize(40, {0, 4095});
    recording_engine engine;
    gap(engine, 0, 1, 0, 0, 0, 0, 1, runs);
    EXPECT_EQ(engine.gap_shots.size(), 16u);

    std::vector<gap_run> without_intervals(16, {0, 0});
    without_intervals.resize(40, {0, 4095});
    // With zero positions the sixteen empty runs pass, and the trailing counts neither throw nor
    // add shots.
    gap(engine, 0, 1, 0, 0, 0, 0, 0, without_intervals);
    EXPECT_EQ(engine.gap_shots.size(), 16u);
}

TEST(PointcloudShot, GapDataWaitsForSynchronisationInSynchronisedMode)
{
    // The engine is in synchronised mode with no clock observations yet, so the gap is held back
    // and the gap clock's wrap count stays at zero.
    recording_engine engine(true);
    gap(engine, 1000, 2000, 0, 0, 0, 0, 2, {{0, 2}});
    EXPECT_TRUE(engine.gap_shots.empty());
    EXPECT_EQ(clocks_of(engine).gap_sync.hr_conv_wraps(), 0);
}

TEST(PointcloudShot, AScanFileImportsThroughTheDecoder)
{
    // Shots with two, one and no echoes, as an RXP file.
    using test_support::rxp_packet;
    std::vector<rxp_packet> packets;
    // Collects each packet's encoded words in order for the file writer.
    const auto add = [&](const auto& p) { packets.push_back(p.words); };
    const auto shot_packet = [&](std::uint32_t counter, std::uint16_t value) {
        packet<catalogue_index::laser_shot_2angles_rad> p;
        decltype(p)::view::put_counter(p.body(), counter);
        decltype(p)::view::put_shot_value(p.body(), value);
        add(p);
    };
    const auto echo_packet = [&](std::int32_t t) {
        packet<catalogue_index::echo> p;
        decltype(p)::view::put_range_count(p.body(), t);
        decltype(p)::view::put_amplitude(p.body(), 100);
        add(p);
    };
    shot_packet(100, 1);
    echo_packet(1000);
    echo_packet(-2); // a body word that travels escaped
    shot_packet(200, 1);
    echo_packet(3000);
    shot_packet(300, 2);
    add(packet<catalogue_index::meas_stop>());

    const test_support::temp_folder folder;
    test_support::write_rxp_file(folder.file("scan.rxp"), packets);
    auto connection = create_rconnection("file:" + folder.file("scan.rxp"), "", "");
    // Reads the written file back through the RXP marker decoder.
    decoder_rxpmarker decoder(connection, 1024, 340, true);
    recording_engine engine;
    basic_buffer block;
    // The first get comes before the test because past_end is only known after a read. Empty
    // blocks are skipped and every other block is dispatched in order.
    for (decoder.get(block); !decoder.past_end; decoder.get(block))
        if (!block.empty())
            engine.dispatch(block.begin, block.end);

    // The last shot has no echoes: its pseudo target, with its own value.
    ASSERT_EQ(engine.kinds(), (std::vector<echo_kind>{echo_kind::first, echo_kind::last,
                                                      echo_kind::single, echo_kind::none}));
    EXPECT_EQ(engine.reports[0].t.echo_range, 1000.0);
    EXPECT_EQ(engine.reports[1].t.echo_range, -2.0);
    // Systimes are the shot counters at 100 ns: 200 gives 200e-7 s.
    EXPECT_DOUBLE_EQ(engine.reports[2].t.systime, 200e-7);
    EXPECT_DOUBLE_EQ(engine.reports[3].t.systime, 300e-7);
    EXPECT_EQ(engine.reports[3].t.shot_value, 2.0f);
    EXPECT_EQ(engine.reports[0].t.amplitude, 1.0f);
}

TEST(PointcloudShot, PackedShotsAndEchoesBecomeTargets)
{
    const auto packed = [](std::uint32_t id, const packed_test::words& body) {
        // Each packed packet starts with an all-ones word and a word holding the id in its upper
        // 16 bits, followed by the body.
        packed_test::words p{0xFFFFFFFFu, id << 16};
        p.insert(p.end(), body.begin(), body.end());
        return p;
    };
    recording_engine engine;
    const packed_test::words stream[] = {
        packed(45, packed_test::shot_key(1, 2, 0, 0)), // a shot owing two echoes
        packed(45, packed_test::shot_key(2, 0, 0, 0)), // waits for them
        packed(47, packed_test::echo_key(-1, 10, 20, 0, 0)),
        packed(48, packed_test::echo_frame({{1, 1, 1, 3, 1}, {1, 1, 1, 3, 1}})),
    };
    for (const auto& p : stream)
        engine.dispatch(p.data(), p.data() + p.size());
    // Although the second shot arrives before the echoes, both echoes are reported as first and
    // last of the shot that owed them.
    ASSERT_EQ(engine.kinds(), (std::vector<echo_kind>{echo_kind::first, echo_kind::last}));
    EXPECT_EQ(engine.reports[0].t.echo_range, -1.0);
    EXPECT_EQ(engine.reports[1].t.echo_range, 0.0);
    EXPECT_FLOAT_EQ(engine.reports[1].t.amplitude, 0.11f);
    // The current shot is still the second one: counter 2 at 100 ns gives 2e-7 s.
    EXPECT_DOUBLE_EQ(shot_of(engine).systime, 2e-7);
}
