// Shot starts, shot time, gap shots and the end of a shot.

#include "pointcloud/pointcloud.hpp"

#include "exceptions.hpp"
#include "packets/views.hpp"
#include "pointcloud/inline_handlers.hpp"
#include "pointcloud/emission_ring.hpp"
#include "pointcloud/shot_work.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scanlib {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A counter derived from a time in floating point; one that cannot be
// represented is recorded as unknown (0), as a cleared emission is.
std::uint64_t counter_from(double value)
{
    // The negated test sends NaN as well as negative values to 0, and 2^64 is the first value the
    // cast cannot hold. For example, 1.5e19 converts, while 2e19 returns 0.
    if (!(value >= 0.0) || value >= 18446744073709551616.0)
        return 0;
    // Truncates toward zero, so 2.9 gives the counter 2.
    return static_cast<std::uint64_t>(value);
}

} // namespace

// The pair is (counter time, synced time). shot.time takes the synced half only when
// use_synced_time is set, while systime always keeps the counter time. on_sync_lost fires only on
// the change from synchronised to not, judged against the flag the caller read before converting.
void pointcloud::take_shot_time(std::pair<double, double> times, bool was_synchronised)
{
    const auto [counter_time, synced_time] = times;
    shot.time = use_synced_time ? synced_time : counter_time;
    shot.systime = counter_time;
    if (was_synchronised && !clocks.shot_sync.synchronised())
        on_sync_lost(counter_time);
}

void pointcloud::convert_shot_time(std::uint32_t counter)
{
    // The flag must be read before the conversion, because the conversion itself clears
    // synchronisation once the elapsed time passes the loss limit. Read afterwards, the change
    // would never be seen.
    const bool was_synchronised = clocks.shot_sync.synchronised();
    take_shot_time(clocks.shot_sync.systime_to_time(counter), was_synchronised);
}

void pointcloud::shot_time_hr_of(std::uint64_t counter)
{
    // When times are not wanted, the shot keeps its previous times, and the shot clock's wrap
    // tracking never sees this counter.
    if (!times_wanted<way::general>(*this))
        return;
    const bool was_synchronised = clocks.shot_sync.synchronised();
    take_shot_time(clocks.shot_sync.systime_hr_to_time(counter), was_synchronised);
}

// Copies a ring record's beam, angles and times back into the shot. The record's counter is not
// copied.
void pointcloud::take_emission(const emission_record& emission)
{
    shot.facet_index = emission.facet_index;
    shot.channel = emission.channel;
    shot.line_angle = emission.line_angle;
    shot.frame_angle = emission.frame_angle;
    shot.beam_origin = emission.beam_origin;
    shot.beam_direction = emission.beam_direction;
    shot.time = emission.time;
    shot.systime = emission.systime;
}

void pointcloud::start_shot_hr(std::uint64_t counter)
{
    // The previous shot is reported and closed before any field of this one is written.
    end_previous_shot<way::general>(*this);
    shot.open = true;
    shot_time_hr_of(counter);
    set_beam(*this);
    // The new emission goes to the front of the ring, where take_newest_emission reads it. It
    // stores the raw counter together with the time and beam just set.
    if (mta.enabled)
        mta.ring->emissions.push_front({shot.facet_index, shot.channel, shot.line_angle,
                                        shot.frame_angle, counter, shot.beam_origin,
                                        shot.beam_direction, shot.time, shot.systime});
    on_shot_started();
}

void pointcloud::on_laser_shot(const packet_view_t<catalogue_index::laser_shot>& view)
{
    // The whole shot goes through the shared general-way step for this packet type.
    common_step<way::general, catalogue_index::laser_shot>(*this, view);
}

void pointcloud::on_laser_shot_2angles_rad(
    const packet_view_t<catalogue_index::laser_shot_2angles_rad>& view)
{
    shot.line_count = view.line_count();
    shot.frame_count = view.frame_count();
    // The previous shot ends with its own value; this one's is stored after.
    end_previous_shot<way::general>(*this);
    shot.value = static_cast<float>(view.shot_value());
    open_shot<way::general>(*this, view.counter());
}

void pointcloud::on_laser_shot_6angles(
    const packet_view_t<catalogue_index::laser_shot_6angles>& view)
{
    shot.line_count = view.line_count();
    shot.frame_count = view.frame_count();
    end_previous_shot<way::general>(*this);
    // A NaN value stops report_shot_targets from making a pseudo target when this shot has no
    // echoes.
    shot.value = std::numeric_limits<float>::quiet_NaN();
    open_shot<way::general>(*this, view.counter());
}

void pointcloud::on_laser_shot_2angles_hr(
    const packet_view_t<catalogue_index::laser_shot_2angles_hr>& view)
{
    shot.line_count = view.line_count();
    shot.frame_count = view.frame_count();
    // shot.value is not written on this path, so the shot keeps the value of the shot before it.
    start_shot_hr(view.counter());
}

void pointcloud::on_laser_shot_utctime_origin_direction(
    const packet_view_t<catalogue_index::laser_shot_utctime_origin_direction>& view)
{
    // A skipped packet leaves the current shot open and untouched.
    if (view.skip() != 0)
        return;
    start_measurement();
    // Only start_measurement and finish_shot run here. Unlike end_previous_shot, this path neither
    // selects a notch gate nor updates plain_way.
    finish_shot();
    shot.open = true;
    const std::uint64_t stamp = view.utc_time();
    // Both times are the UTC stamp scaled by its unit; no clock conversion is applied. Targets
    // still take time_synced from the shot clock's state.
    shot.time = shot.systime = static_cast<double>(stamp) * units.utc_time_unit;
    shot.beam_origin =
        vector3{static_cast<double>(view.beam_origin(0)), static_cast<double>(view.beam_origin(1)),
                static_cast<double>(view.beam_origin(2))} *
        units.utc_origin_unit;
    shot.beam_direction = vector3{static_cast<double>(view.beam_direction(0)),
                             static_cast<double>(view.beam_direction(1)),
                             static_cast<double>(view.beam_direction(2))} *
                     units.utc_direction_unit;
    // This packet brings no scan mechanism data, so the facet and angles are zero and the channel
    // comes from the last line-start segment packet.
    shot.facet_index = 0;
    shot.channel = shot.segment_channel;
    shot.line_angle = shot.frame_angle = 0;
    if (mta.enabled) {
        // Rescales the stamp into high-resolution counter units. For example, a stamp of 1000 with
        // a UTC unit of 0.001 and an hr unit of 0.0005 gives the counter 2000. A negative or
        // unrepresentable result becomes 0.
        const std::uint64_t counter = counter_from(static_cast<double>(stamp) *
                                                   (units.utc_time_unit / units.systime_hr_unit));
        mta.ring->emissions.push_front({0, shot.channel, 0.0, 0.0, counter, shot.beam_origin,
                                        shot.beam_direction, shot.time, shot.systime});
    }
    on_shot_started();
}

void pointcloud::on_echo_gap_data(const packet_view_t<catalogue_index::echo_gap_data>& view)
{
    // Both ends are converted through gap_sync, so the gap's conversions leave the shot clock's
    // wrap tracking alone.
    const auto [ct0, st0] = clocks.gap_sync.systime_hr_to_time(view.start_counter());
    const auto [ct1, st1] = clocks.gap_sync.systime_hr_to_time(view.end_counter());
    double t0 = ct0;
    double t1 = ct1;
    if (use_synced_time) {
        // With synced time, a gap whose clock has never synchronised is skipped whole, and no gap
        // shot is reported.
        if (!clocks.gap_sync.was_synchronised())
            return;
        t0 = st0;
        t1 = st1;
    }
    const std::uint32_t l0 = view.start_line_count();
    const std::uint32_t l1 = view.end_line_count();
    const std::uint32_t f0 = view.start_frame_count();
    const std::uint32_t f1 = view.end_frame_count();
    const std::uint32_t positions = view.position_count();
    // Words past the layout's last element are not part of the gap data; each
    // element may stand for thousands of positions, so they must not be replayed.
    const std::uint64_t elements =
        std::min(view.size(), packet_layout_of<catalogue_index::echo_gap_data>::max_elements);
    // With zero positions the step below would be 1/0. Such a gap is accepted only when every run
    // is empty, and then the loops report nothing.
    if (positions == 0) {
        for (std::uint64_t e = 0; e < elements; ++e)
            if (view.run_length(e) != 0)
                throw scanlib_exception(
                    "pointcloud::on_echo_gap_data: shot positions in a gap without intervals");
    }

    // Gap positions are reported through the open shot's own fields. These copies are written back
    // afterwards, so the interrupted shot continues with its own beam, time and counts.
    const std::uint32_t saved_line_count = shot.line_count;
    const std::uint32_t saved_frame_count = shot.frame_count;
    const std::int32_t saved_channel = shot.channel;
    const vector3 saved_origin = shot.beam_origin;
    const vector3 saved_direction = shot.beam_direction;
    const double saved_time = shot.time;
    const double saved_line_angle = shot.line_angle;
    const double saved_frame_angle = shot.frame_angle;

    // Gap shots use the segment channel, as UTC shots do.
    shot.channel = shot.segment_channel;
    scanmech& model = channel_model();
    const double step = 1.0 / static_cast<double>(positions);
    // The difference is taken in 32 bits, so a count that wrapped still yields a forward span. For
    // example, l0 = 0xFFFFFFF0 and l1 = 0x10 give 32.
    const double line_span = static_cast<double>(static_cast<std::uint32_t>(l1 - l0));
    const double frame_span = static_cast<double>(static_cast<std::uint32_t>(f1 - f0));
    // Positions past the end of the gap extrapolate; counts wrap as the
    // scanner's own do.
    const auto count_at = [](std::uint32_t start, double q, double span) {
        // The sum passes through 64 bits and is then cut to 32, so it wraps rather than
        // overflowing the narrow cast. With l0 = 0xFFFFFFF0, q = 1 and a span of 32, the sum is
        // 4294967312, which becomes 16, that is l1.
        return static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(static_cast<double>(start) + q * span));
    };
    for (std::uint64_t e = 0; e < elements; ++e) {
        const std::uint64_t first = view.run_start(e);
        const std::uint64_t count = view.run_length(e);
        for (std::uint64_t j = first; j < first + count; ++j) {
            // q is the position's fraction of the gap. With 4 positions, j = 2 gives q = 0.5, the
            // midpoint in time and in counts.
            const double q = static_cast<double>(j) * step;
            shot.time = t0 + q * (t1 - t0);
            shot.line_count = count_at(l0, q, line_span);
            shot.frame_count = count_at(f0, q, frame_span);
            model.set_counts(shot.line_count, shot.frame_count,
                             static_cast<std::uint32_t>(shot.channel));
            shot.line_angle = model.line_angle;
            shot.frame_angle = model.frame_angle;
            on_gap_shot();
        }
    }

    shot.line_count = saved_line_count;
    shot.frame_count = saved_frame_count;
    shot.channel = saved_channel;
    shot.beam_origin = saved_origin;
    shot.beam_direction = saved_direction;
    shot.time = saved_time;
    shot.line_angle = saved_line_angle;
    shot.frame_angle = saved_frame_angle;
}

void pointcloud::on_line_start_segment_1(
    const packet_view_t<catalogue_index::line_start_segment_1>&)
{
    shot.segment_channel = 0;
}

void pointcloud::on_line_start_segment_2(
    const packet_view_t<catalogue_index::line_start_segment_2>&)
{
    shot.segment_channel = 1;
}

void pointcloud::on_line_start_segment_3(
    const packet_view_t<catalogue_index::line_start_segment_3>&)
{
    shot.segment_channel = 2;
}

void pointcloud::on_line_start_segment_4(
    const packet_view_t<catalogue_index::line_start_segment_4>&)
{
    shot.segment_channel = 3;
}

void pointcloud::on_line_start_segment_5(
    const packet_view_t<catalogue_index::line_start_segment_5>&)
{
    shot.segment_channel = 4;
}

// Places the target range metres along the current beam, with an amplitude of one amplitude unit
// and a NaN reflectance. complete_target then stamps the shot's time and channel and counts the
// target.
void pointcloud::add_pseudo_target(double range)
{
    target& t = fresh_target();
    t.x = static_cast<float>(shot.beam_origin.x + range * shot.beam_direction.x);
    t.y = static_cast<float>(shot.beam_origin.y + range * shot.beam_direction.y);
    t.z = static_cast<float>(shot.beam_origin.z + range * shot.beam_direction.z);
    t.echo_range = range;
    t.amplitude = static_cast<float>(units.ampl_unit);
    t.reflectance = std::numeric_limits<float>::quiet_NaN();
    complete_target(t);
}

// Builds a drop mask over the shot's target_count records, either from the dynamic trigger or from
// the per-class tables. Dropped records stay in place with a NaN range and position, so the count
// and the echo kinds reported later do not change.
void pointcloud::drop_filtered_targets()
{
    const std::size_t n = static_cast<std::size_t>(target_count);
    std::vector<bool>& drop = filter.drop_mask;
    if (filter.use_dynamic_trigger) {
        filter.dynamic_trigger.delete_mask(std::span<const target>(targets.data(), n), drop);
    } else {
        drop.assign(n, false);
        // The six tables are filled row by row together; without rows there
        // is no class to filter by.
        const std::size_t classes = filter.thra1.size();
        if (classes != 0) {
            for (std::size_t j = 0; j < n; ++j) {
                // The class is amplitude minus offset over scale, rounded half up and clamped to
                // 0..classes-1. With offset 0 and scale 10, an amplitude of 27 gives 2.7, rounded
                // to 3. A NaN or non-positive quotient gives class 0.
                const float quotient =
                    (targets[j].amplitude - filter.dyntrig_offset) / filter.dyntrig_scale;
                const double rounded = std::floor(static_cast<double>(quotient) + 0.5);
                std::size_t k = 0;
                if (rounded > 0)
                    k = rounded >= static_cast<double>(classes - 1)
                            ? classes - 1
                            : static_cast<std::size_t>(rounded);
                const double range_j = targets[j].echo_range;
                // A zero thra2 turns off filtering of earlier targets for this class. Target j
                // filters even when it is itself marked; only marked candidates are skipped.
                if (filter.thra2[k] != 0) {
                    const double threshold = filter.thra2[k];
                    for (std::size_t i = 0; i < j; ++i) {
                        if (drop[i])
                            continue;
                        const double a = targets[i].amplitude;
                        const double d = targets[i].echo_range - range_j;
                        // An earlier target i is dropped when its amplitude is at most the
                        // threshold raised by (del2 + d) * dec2, where d is range_i minus range_j.
                        if (a <= threshold &&
                            a <= threshold +
                                     (static_cast<double>(filter.del2[k]) + d) * filter.dec2[k])
                            drop[i] = true;
                    }
                }
                if (filter.thra1[k] != 0) {
                    const double threshold = filter.thra1[k];
                    // Later targets are tested against the threshold lowered by (d - del1) * dec1.
                    for (std::size_t i = j + 1; i < n; ++i) {
                        if (drop[i])
                            continue;
                        const double a = targets[i].amplitude;
                        const double d = targets[i].echo_range - range_j;
                        if (a <= threshold &&
                            a <= threshold -
                                     (d - static_cast<double>(filter.del1[k])) * filter.dec1[k])
                            drop[i] = true;
                    }
                }
            }
        }
    }
    // Only mask entries that exist are applied, even if the mask is shorter than the shot.
    for (std::size_t i = 0; i < n && i < drop.size(); ++i) {
        if (!drop[i])
            continue;
        target& t = targets[i];
        t.echo_range = nan;
        t.x = t.y = t.z = std::numeric_limits<float>::quiet_NaN();
    }
}

void pointcloud::finish_shot()
{
    // Runs the general way with the engine itself as reporter.
    finish_shot<way::general>(*this);
}

bool pointcloud::synchronised_shot_to_report()
{
    if (!clocks.shot_sync.was_synchronised())
        return false;
    // This flag is not reset here, so only one shot per run is skipped.
    if (!clocks.first_synced_shot_skipped) {
        // The first shot that ends synchronised may have started before.
        clocks.first_synced_shot_skipped = true;
        return false;
    }
    return true;
}

std::vector<target>& pointcloud::keep_filtered_targets()
{
    std::vector<target>& filtered = filter.filtered_targets;
    // Copies the shot's records out and empties targets while keeping its room.
    // report_filtered_targets then pushes them back one at a time.
    filtered.assign(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(target_count));
    targets.clear();
    return filtered;
}

void pointcloud::take_newest_emission()
{
    // With an empty ring, the shot keeps its own fields.
    if (!mta.ring->emissions.empty())
        take_emission(mta.ring->emissions[0]);
}

void pointcloud::on_line_stop(const packet_view_t<catalogue_index::line_stop>&)
{
    // Targets that are only counted have no record to mark.
    if (target_count > 0 && reads.beams)
        targets[target_count - 1].lineend = 1;
    finish_shot();
    // Every ring record is reset to its default, with counter 0, which counts as unknown.
    if (mta.enabled)
        for (emission_record& record : mta.ring->emissions)
            record = emission_record{};
}

void pointcloud::on_frame_stop(const packet_view_t<catalogue_index::frame_stop>&)
{
    // Ends the open shot without opening another, as on_meas_stop does.
    finish_shot();
}

void pointcloud::on_meas_stop(const packet_view_t<catalogue_index::meas_stop>&)
{
    finish_shot();
}

} // namespace scanlib
