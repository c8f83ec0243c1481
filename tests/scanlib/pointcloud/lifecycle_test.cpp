#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace engine_test;

namespace {

// Counts every call of the engine's virtual operations.
struct counting_engine : pointcloud {
    counting_engine() : pointcloud(false) {}
    int calls = 0;
    void apply_parameters() override { ++calls; }
    void on_shot_started() override { ++calls; }
    void on_shot_finished() override { ++calls; }
    void on_target(echo_kind) override { ++calls; }
    void on_gap_shot() override { ++calls; }
    void on_sync_acquired() override { ++calls; }
    void on_sync_lost(double) override { ++calls; }
    void on_check_parameters_before_measurement_starting() override { ++calls; }
    void on_crc_mismatch(std::uint8_t, std::uint32_t, std::uint32_t) override { ++calls; }
};

struct echo_fields {
    std::int32_t range;
    std::uint16_t amplitude;
    std::int16_t reflectance;
};

// One shot at `counter` with the given echoes, ended by a line stop.
void one_shot(recording_engine& engine, std::uint32_t counter,
              const std::vector<echo_fields>& echoes)
{
    shot(engine, counter);
    for (const echo_fields& e : echoes)
        echo(engine, e.range, e.amplitude, e.reflectance);
    line_stop(engine);
}

} // namespace

TEST(PointcloudLifecycle, AFreshEngineMeasuresInItsDefaultUnits)
{
    recording_engine engine;
    one_shot(engine, 20000, {{1234, 250, 80}});

    ASSERT_EQ(engine.reports.size(), 1u);
    EXPECT_EQ(engine.reports[0].kind, echo_kind::single);
    const target& t = engine.reports[0].t;
    // Range counts are metres, with no offset, walk or near-range correction.
    EXPECT_EQ(t.echo_range, 1234.0);
    // Amplitude and reflectance in hundredths, without attenuation or table.
    EXPECT_EQ(t.amplitude, static_cast<float>(250 * 0.01));
    EXPECT_EQ(t.reflectance, static_cast<float>(80 * 0.01));
    // Counter ticks of 100 ns; the clock is not synchronised.
    EXPECT_DOUBLE_EQ(t.systime, 20000 * 1e-7);
    EXPECT_EQ(t.time, t.systime);
    EXPECT_EQ(t.time_synced, 0);
    // One zone, one channel, no facet, no shot value.
    EXPECT_EQ(t.mta_zone, 0);
    EXPECT_EQ(t.channel, 0);
    EXPECT_EQ(t.facet_index, 0);
    EXPECT_TRUE(std::isnan(t.shot_value));
    // The parameter check and set run once, at the first shot.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"check", "apply", "started", "target 0",
                                                     "finished"}));
}

TEST(PointcloudLifecycle, AFreshEngineFiltersNoEchoButThoseAtTheZeroNotch)
{
    recording_engine engine;
    // Without a notch filter packet the notch is the empty one at range and
    // amplitude 0; no echo filter drops or marks any of the others.
    one_shot(engine, 1000, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 1, 0}, {2, 1, 0}});

    ASSERT_EQ(engine.reports.size(), 4u);
    EXPECT_EQ(engine.kinds(), (std::vector<echo_kind>{echo_kind::first, echo_kind::interior,
                                                      echo_kind::interior, echo_kind::last}));
    const std::vector<double> ranges{0, 1, 2, 2};
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        EXPECT_EQ(engine.reports[k].t.echo_range, ranges[k]) << k;
        EXPECT_EQ(engine.reports[k].t.lineend, k + 1 == ranges.size() ? 1 : 0) << k;
    }
}

TEST(PointcloudLifecycle, ASecondEngineStartsFresh)
{
    recording_engine first;
    packet<catalogue_index::units> units;
    using v = decltype(units)::view;
    v::put_range_unit(units.body(), 0.25f);
    v::put_systime_unit(units.body(), 1e-6f);
    v::put_line_circle_count(units.body(), 1);
    v::put_frame_circle_count(units.body(), 1);
    units.to(first);
    one_shot(first, 5000, {{400, 100, 0}});

    recording_engine second;
    one_shot(second, 5000, {{400, 100, 0}});

    ASSERT_EQ(first.reports.size(), 1u);
    ASSERT_EQ(second.reports.size(), 1u);
    EXPECT_EQ(first.reports[0].t.echo_range, 100.0);
    EXPECT_EQ(second.reports[0].t.echo_range, 400.0);
    EXPECT_DOUBLE_EQ(first.reports[0].t.systime, 5000 * static_cast<double>(1e-6f));
    EXPECT_DOUBLE_EQ(second.reports[0].t.systime, 5000 * 1e-7);
    // Each engine runs its own parameter check.
    EXPECT_EQ(second.calls.front(), "check");
}

TEST(PointcloudLifecycle, AFreshTargetIsZeroButItsShotValue)
{
    const target t;
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.echo_range, 0.0);
    EXPECT_EQ(t.lineend, 0);
    EXPECT_TRUE(std::isnan(t.shot_value));
    const emission_record cleared;
    EXPECT_EQ(cleared.counter, 0u);
    EXPECT_TRUE(std::isnan(cleared.time));
    EXPECT_TRUE(std::isnan(cleared.beam_direction.z));
}

TEST(PointcloudLifecycle, AnEngineWithoutPacketsCallsNothing)
{
    int calls = 0;
    {
        counting_engine engine;
        calls = engine.calls;
    }
    EXPECT_EQ(calls, 0);
}
