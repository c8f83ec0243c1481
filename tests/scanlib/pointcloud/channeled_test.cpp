/*
 * Checks how the pointcloud engine turns channeled shot echo packets into targets that lie on the
 * beams of a mirror-wheel fan-beam model. channeled_shot builds a packet body from a list of
 * echoes. fan_engine is a recording engine with a line circle count of 4000 and the fan geometry
 * added, and feed pushes bodies through it. fan_point works out each expected point on a copy of a
 * channel model, so the engine's own model is never touched. The tests cover report order, shots
 * with no echoes, no repeat reports at later shot ends, closing an open single-beam shot first,
 * and refusing shots without a fan model or with channels outside the fan.
 */
#include "engine_fixture.hpp"
#include "geometry_packets.hpp"

#include "exceptions.hpp"
#include "pointcloud/pointcloud.hpp"
#include "scanmech/mirrorwheel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace scanlib;
using namespace engine_test;

namespace {

// One echo of a channeled shot.
struct channel_echo {
    // range is in range counts and is scaled by the engine's range unit (100 with unit 0.5 gives
    // 50). amplitude comes back times 0.01 (20 gives 0.2). group picks the beam group, and
    // deviation is passed on as a float.
    std::uint16_t range;
    std::uint8_t amplitude;
    std::uint8_t group;
    std::uint8_t deviation;
};

using channeled_body = packet<catalogue_index::channeled_shot_echoes>;

channeled_body channeled_shot(std::uint32_t counter, std::uint16_t index, std::uint32_t line,
                              const std::vector<channel_echo>& echoes)
{
    // The body is sized by the echo count, so an empty list gives a body with no echoes, which the
    // empty-shot test relies on.
    channeled_body body(echoes.size());
    using view = channeled_body::view;
    view::put_counter(body.body(), counter);
    view::put_channel_index(body.body(), index);
    view::put_line_count(body.body(), line);
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        view::put_range_count(body.body(), i, echoes[i].range);
        view::put_amplitude(body.body(), i, echoes[i].amplitude);
        view::put_channel_group(body.body(), i, echoes[i].group);
        view::put_deviation(body.body(), i, echoes[i].deviation);
    }
    return body;
}

// A wheel of four facets with a fan of 2 x 2 laser channels.
void add_fan(pointcloud& engine)
{
    device_geometry(engine);
    laser_direction(engine);
}

struct fan_engine : recording_engine {
    fan_engine()
    {
        // This is set before add_fan so the fan model takes 4000 line counts per circle. With four
        // facets that is 1000 counts per facet.
        channels_of(*this).default_model.line_circle_count = 4000;
        add_fan(*this);
    }
    void feed(const channeled_body& body) { body.to(*this); }
};

// The point of a channel's beam at a range, from a copy of the model.
vector3 fan_point(const scanmech& model, std::uint32_t line, std::uint32_t index,
                  std::uint32_t group, double range)
{
    // The reference dynamic_cast throws std::bad_cast if the model is not a fan-beam wheel.
    // Working on a copy keeps the engine's model, and its output pointers, unchanged.
    mirrorwheel_fanbeam copy(dynamic_cast<const mirrorwheel_fanbeam&>(model));
    vector3 origin, direction, point;
    // The copy writes the beam origin and direction through these pointers, so they are pointed at
    // locals that live for the whole call.
    copy.beam_origin = &origin;
    copy.beam_direction = &direction;
    // Only the line count is set. The other two counts are zero, which matches the engine's
    // frame_count of 0 in the first test.
    copy.set_counts(line, 0, 0);
    copy.select_channel(index, group);
    copy.point_at_range(point, range);
    return point;
}

} // namespace

TEST(PointcloudChanneled, EchoesBecomeTargetsOnTheirChannelsBeamsReportedAtOnce)
{
    fan_engine engine;
    // With a range unit of 0.5, echo ranges of 100, 200 and 300 counts become 50, 100 and 150.
    units_of(engine).range_unit = 0.5;
    // The channel and shot value are preset so the test can show that the packet leaves channel 4
    // alone and that shot_value still ends up NaN.
    shot_of(engine).channel = 4;
    shot_of(engine).value = 5.0f;
    engine.feed(
        channeled_shot(1000, 1, 2500, {{100, 20, 0, 3}, {200, 40, 1, 15}, {300, 60, 0, 0}}));

    // Kinds by place in the shot: first, between, last.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"check", "apply", "started", "target 1",
                                                      "target 2", "target 3", "finished"}));
    EXPECT_EQ(shot_of(engine).line_count, 2500u);
    EXPECT_EQ(shot_of(engine).frame_count, 0u);
    // The facet comes from the line count, not the counter: 2500 / 1000 counts per facet = 2.5,
    // which gives facet 2.
    EXPECT_EQ(shot_of(engine).facet_index, 2); // 1000 counts per facet
    EXPECT_EQ(targets_of(engine).size(), 3u);

    // The groups are beams apart.
    EXPECT_NE(fan_point(*channels_of(engine).channel_models[0], 2500, 1, 0, 10),
              fan_point(*channels_of(engine).channel_models[0], 2500, 1, 1, 10));
    // These mirror the group and deviation of each echo fed above, in the same order.
    const std::uint8_t groups[] = {0, 1, 0};
    const float deviations[] = {3, 15, 0};
    ASSERT_EQ(engine.reports.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const report& r = engine.reports[i];
        const target& t = r.t;
        // Range counts 100·(i+1) times the 0.5 unit: 50, 100, 150.
        const double range = 100.0 * static_cast<double>(i + 1) * 0.5;
        const vector3 p =
            fan_point(*channels_of(engine).channel_models[0], 2500, 1, groups[i], range);
        EXPECT_EQ(r.index, i);
        EXPECT_EQ(t.echo_range, range);
        EXPECT_EQ(t.x, static_cast<float>(p.x));
        EXPECT_EQ(t.y, static_cast<float>(p.y));
        EXPECT_EQ(t.z, static_cast<float>(p.z));
        // The expected amplitude is worked out in double and then narrowed to float: 0.2, 0.4,
        // 0.6.
        EXPECT_EQ(t.amplitude, static_cast<float>(20 * (i + 1) * 0.01));
        EXPECT_EQ(t.reflectance, 0.0f);
        EXPECT_EQ(t.deviation, deviations[i]);
        EXPECT_EQ(t.time, shot_of(engine).time);
        EXPECT_EQ(t.systime, shot_of(engine).systime);
        EXPECT_EQ(t.facet_index, shot_of(engine).facet_index);
        EXPECT_EQ(t.channel, 4); // the packet leaves the engine's channel
        // The preset shot value of 5 does not reach the targets of a channeled shot.
        EXPECT_TRUE(std::isnan(t.shot_value));
        EXPECT_EQ(t.mta_zone, 0);
        EXPECT_EQ(t.lineend, 0);
    }
}

TEST(PointcloudChanneled, AShotWithoutEchoesEmptiesTheTargetsAndStillStartsAndFinishes)
{
    fan_engine engine;
    // The first shot leaves two targets behind. Clearing calls means only the empty shot's calls
    // are compared next.
    engine.feed(channeled_shot(1, 0, 10, {{1, 1, 0, 0}, {2, 2, 0, 0}}));
    engine.calls.clear();
    // With no echoes the shot still reports start and finish, and the targets from the earlier
    // shot are gone.
    engine.feed(channeled_shot(2, 0, 20, {}));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"started", "finished"}));
    EXPECT_TRUE(targets_of(engine).empty());
}

TEST(PointcloudChanneled, TheNextShotEndDoesNotReportTheTargetsAgain)
{
    // Each entry is an event that closes or follows a shot. None of them may report the channeled
    // shot's targets a second time.
    const std::vector<std::pair<const char*, std::function<void(fan_engine&)>>> ends{
        {"shot start", [](fan_engine& e) { shot(e, 2); }},
        {"line stop", [](fan_engine& e) { line_stop(e); }},
        {"frame stop", [](fan_engine& e) { frame_stop(e); }},
        {"measurement stop with the echo filter on",
         [](fan_engine& e) {
             // The echo filter is switched on before the measurement stop arrives.
             filter_of(e).on = true;
             empty_packet<catalogue_index::meas_stop>(e);
         }},
    };
    // Both a single echo and several echoes are tried with every end event.
    for (const std::size_t echoes : {1u, 3u}) {
        for (const auto& [name, end] : ends) {
            SCOPED_TRACE(name);
            SCOPED_TRACE(echoes);
            fan_engine engine;
            // All echoes are identical: range 5, amplitude 5, group 1.
            engine.feed(channeled_shot(1, 0, 10, std::vector<channel_echo>(echoes, {5, 5, 1, 0})));
            EXPECT_EQ(engine.reports.size(), echoes);
            end(engine);
            EXPECT_EQ(engine.reports.size(), echoes);
        }
    }
}

TEST(PointcloudChanneled, ASingleBeamShotStillOpenIsFinishedFirst)
{
    fan_engine engine;
    // Opens a single-beam shot so the channeled shot arrives while that shot is still open.
    shot(engine, 1);
    notch_of(engine).gate_ampl = 0; // let the echo through
    echo(engine, 40, 7);
    ASSERT_EQ(target_count_of(engine), 1u);

    // The open shot is finished, with its target reported, before the channeled shot starts. The
    // call list shows two started/finished pairs in that order.
    engine.feed(channeled_shot(2, 0, 20, {{5, 5, 0, 0}}));

    EXPECT_EQ(engine.calls, (std::vector<std::string>{"check", "apply", "started", "target 0",
                                                      "finished", "started", "target 0",
                                                      "finished"}));
    ASSERT_EQ(engine.reports.size(), 2u);
    // The first report is the single-beam echo at range 40.
    EXPECT_EQ(engine.reports[0].t.echo_range, 40.0);
    // No shot is left open after the channeled shot.
    EXPECT_FALSE(shot_of(engine).open);
}

TEST(PointcloudChanneled, WithoutAFanBeamModelTheShotIsRefusedBeforeAnythingChanges)
{
    // Only the end of the message is compared, so whatever comes before the final " : " separators
    // may vary.
    const std::string expected =
        " : scanlib\\src\\pointcloud : 2044 : "
        "pointcloud::on_channeled_shot_echoes: unexpected scanner type";
    // A refused shot must throw, leave the measurement unstarted, keep the preset line count of 5,
    // and record no calls.
    const auto refused = [&](recording_engine& engine) {
        shot_of(engine).line_count = 5;
        try {
            channeled_shot(1, 0, 10, {{5, 5, 0, 0}}).to(engine);
            ADD_FAILURE() << "no exception";
        } catch (const scanlib_exception& e) {
            EXPECT_TRUE(std::string(e.what()).ends_with(expected)) << e.what();
        }
        EXPECT_FALSE(access::measurement_started(engine));
        EXPECT_EQ(shot_of(engine).line_count, 5u);
        EXPECT_TRUE(engine.calls.empty());
    };

    // An engine with no scanner models at all.
    recording_engine without_models;
    refused(without_models);

    // Channel 0 a plain wheel, channel 1 a fan: the segment picks the model.
    recording_engine mixed;
    // Set before the geometry is added, so the models take 4000 line counts per circle.
    channels_of(mixed).default_model.line_circle_count = 4000;
    device_geometry(mixed);
    add_fan(mixed);
    // Segments 0 and 2 land on the plain wheel and are refused.
    for (const std::int32_t segment : {0, 2}) {
        SCOPED_TRACE(segment);
        shot_of(mixed).segment_channel = segment;
        refused(mixed);
    }
    // Segments 1 and 3 land on the fan and are accepted, one report each.
    for (const std::int32_t segment : {1, 3}) {
        SCOPED_TRACE(segment);
        shot_of(mixed).segment_channel = segment;
        channeled_shot(1, 0, 10, {{5, 5, 0, 0}}).to(mixed);
    }
    EXPECT_EQ(mixed.reports.size(), 2u);
}

TEST(PointcloudChanneled, AnEchoOfAChannelTheFanDoesNotHaveIsRefused)
{
    fan_engine engine;
    // Index 1 of group 1 is channel 3, the last of the fan; group 2 is past it.
    engine.feed(channeled_shot(1, 1, 10, {{5, 5, 1, 0}}));
    // Group 2 is past the two groups of the fan.
    EXPECT_THROW(engine.feed(channeled_shot(2, 1, 10, {{5, 5, 2, 0}})), scanlib_exception);
    // Channel index 4 is also outside the 2 x 2 fan.
    EXPECT_THROW(engine.feed(channeled_shot(3, 4, 10, {{5, 5, 0, 0}})), scanlib_exception);
}
