#include "pointcloud/pointcloud.hpp"
#include "pointcloud/pointcloud_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace scanlib;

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

} // namespace

TEST(PointcloudLifecycle, ConstructionSetsTheDefaults)
{
    const pointcloud engine(true);
    EXPECT_TRUE(engine.use_synced_time);
    EXPECT_EQ(engine.facet_count, 1u);
    EXPECT_EQ(engine.group_velocity, 3.0e8);
    EXPECT_EQ(engine.unambiguous_range, 10000.0);
    EXPECT_TRUE(std::isnan(engine.sampling_time));
    EXPECT_EQ(engine.range_unit, 1.0);
    EXPECT_EQ(engine.systime_hr_unit, 1.9073486328125e-13);
    EXPECT_EQ(engine.systime_hr_bits, 49);
    EXPECT_EQ(engine.ampl_unit, 0.01);
    EXPECT_EQ(engine.refl_unit, 0.01);
    EXPECT_TRUE(std::isnan(engine.utc_time_unit));
    EXPECT_TRUE(std::isnan(engine.temperature));
    EXPECT_EQ(engine.attenuation, 0.0);
    EXPECT_EQ(engine.pulse_num_mod_ampl, 1u);
    EXPECT_EQ(engine.notch_gate_low, 0);
    EXPECT_EQ(engine.notch_gate_high, 2147483647);
    EXPECT_EQ(engine.notch_gate_ampl, 0xffff);
    EXPECT_FALSE(engine.mta_enabled);
    EXPECT_FALSE(engine.echo_filter_on);
    EXPECT_TRUE(std::isnan(engine.shot_value));
    EXPECT_TRUE(engine.prime_clocks);
    EXPECT_FALSE(engine.measurement_started);
    EXPECT_FALSE(engine.shot_open);
    EXPECT_EQ(engine.target_count, 0u);
    EXPECT_TRUE(engine.targets.empty());
    EXPECT_GE(engine.targets.capacity(), 10u);
    EXPECT_TRUE(engine.channel_models.empty());
    EXPECT_EQ(engine.state->emissions.capacity(), 1u);
    EXPECT_TRUE(engine.state->emissions.empty());
    const std::array<double, 5> notch_mod{0.0, 0.1, 8.0, 1.0, 4.0};
    EXPECT_EQ(engine.state->notch_mod_params, notch_mod);
    EXPECT_EQ(engine.default_model.beam_origin, &engine.beam_origin);
    EXPECT_EQ(engine.default_model.beam_direction, &engine.beam_direction);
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
