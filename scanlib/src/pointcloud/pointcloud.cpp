#include "pointcloud/pointcloud.hpp"

#include "pointcloud/inline_handlers.hpp"
#include "pointcloud/pointcloud_state.hpp"

#include <limits>

namespace scanlib {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Room kept in `targets` so that ordinary shots never grow it.
constexpr std::size_t reserved_targets = 10;
} // namespace

pointcloud::pointcloud(bool use_synced_time)
    : compressed_packets(false), use_synced_time(use_synced_time),
      default_model(&beam_origin, &beam_direction),
      state(std::make_unique<pointcloud_state>(*this))
{
    reset();
}

pointcloud::~pointcloud() = default;

void pointcloud::reset()
{
    facet_count = 1;
    group_velocity = 3.0e8;
    unambiguous_range = 10000.0;
    sampling_time = nan;
    range_unit = 1.0;
    time_unit = 0.001;
    time_hr_unit = 1e-6;
    systime_unit = 1e-7;
    systime_hr_unit = 1.9073486328125e-13;
    systime_hr_bits = 49;
    ampl_unit = 0.01;
    refl_unit = 0.01;
    utc_direction_unit = nan;
    utc_origin_unit = nan;
    utc_time_unit = nan;
    delta_rg = 0;
    attenuation = 0;
    pressure = nan;
    pressure_sl = nan;
    rel_humidity = nan;
    rng_scale = nan;
    temperature = nan;
    wavelength = nan;
    pulse_num_mod_ampl = 1;
    pulse_code_phase_mode = 0;
    pulse_phase_step = 0;
    intervals.clear();

    notch_range_low = 0;
    notch_range_high = 0;
    notch_ampl = 0;
    notch_mode = 0;
    notch_gate_low = 0;
    notch_gate_high = std::numeric_limits<std::int32_t>::max();
    notch_gate_ampl = 0xffff;

    mta_enabled = false;
    mta_zone_setting = 0;
    gate_low = 0;
    gate_high = 0;

    echo_filter_on = false;
    use_dynamic_trigger = false;
    dyntrig_offset = 0;
    dyntrig_scale = 0;

    state->models.clear();
    channel_models.clear();

    shot_time = 0;
    shot_systime = 0;
    facet_index = 0;
    line_angle = 0;
    frame_angle = 0;
    line_count = 0;
    frame_count = 0;
    channel = 0;
    segment_channel = 0;
    shot_value = std::numeric_limits<float>::quiet_NaN();

    targets.clear();
    targets.reserve(reserved_targets);
    target_count = 0;
    csv_header_written = false;

    measurement_started = false;
    shot_open = false;
    first_synced_shot_skipped = false;
    prime_clocks = true;
}

void pointcloud::begin_measurement()
{
    on_check_parameters_before_measurement_starting();
    measurement_started = true;
    apply_parameters();
}

void pointcloud::on_shot_started() {}
void pointcloud::on_shot_finished() {}
void pointcloud::on_gap_shot() {}
void pointcloud::on_sync_acquired() {}
void pointcloud::on_sync_lost(double) {}

} // namespace scanlib
