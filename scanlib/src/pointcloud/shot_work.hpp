#pragma once

// The engine's work for every shot and every echo, written once for whichever
// class the targets are reported to and for both ways. The engine's own
// handlers pass themselves (`reporter` is the engine, on_target goes through
// the virtual table); the common packets' way (pointcloud/common_packets.hpp)
// passes the final consumer, so that its on_target, on_shot_started and
// on_shot_finished are called directly and inlined into the shot's work. That
// way takes the plain way while plain_way holds: the same steps, with those
// that plain_way rules out compiled out. Both run the same body, so both
// report the same targets in the same order.

#include "pointcloud/pointcloud.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace scanlib {

// 20 / ln 10: decibels per neper of amplitude.
inline constexpr double db_per_neper = 8.68589;
// Range of the pseudo target that stands for a shot without echoes, metres.
inline constexpr double pseudo_target_range = 0.35;

// Inline: the call of the channel's model is most of the work, and a call of
// this around it would add its own.
inline void pointcloud::compute_shot_beam()
{
    scanmech& model = channel_model();
    model.set_counts(shot.line_count, shot.frame_count, static_cast<std::uint32_t>(shot.channel));
    shot.facet_index = model.facet_index;
    shot.line_angle = model.line_angle;
    shot.frame_angle = model.frame_angle;
}

template <pointcloud::way W, class Reporter>
inline void pointcloud::stream_previous_target(Reporter& reporter)
{
    if (echo_filter_on<W>())
        return;
    if (synced_time_on<W>() && !clocks.shot_sync.was_synchronised())
        return;
    report_previous_target(reporter);
}

template <class Reporter>
inline void pointcloud::report_previous_target(Reporter& reporter)
{
    if (target_count != 0)
        reporter.on_target(target_count == 1 ? echo_kind::first : echo_kind::interior);
}

inline target& pointcloud::next_record()
{
    const std::size_t index = static_cast<std::size_t>(target_count);
    // The record's place is compared with the records' extent in bytes: size()
    // would divide by a record's size. A shot's count stays far below the
    // product's overflow.
    const std::size_t extent = reinterpret_cast<std::uintptr_t>(std::to_address(targets.end())) -
                               reinterpret_cast<std::uintptr_t>(targets.data());
    if (index * sizeof(target) >= extent) [[unlikely]]
        return grow_targets();
    return targets[index];
}

inline target& pointcloud::fresh_target()
{
    // Built in place: assigning a target{} would build it aside and copy it over.
    return *std::construct_at(&next_record());
}

inline void pointcloud::complete_target(target& t)
{
    t.time = shot.time;
    t.systime = shot.systime;
    t.time_synced = clocks.shot_sync.synchronised();
    t.facet_index = shot.facet_index;
    t.channel = shot.channel;
    t.shot_value = shot.value;
    ++target_count;
}

inline bool pointcloud::notch_gated(std::int32_t range_count, std::uint16_t amplitude_count) const
{
    return notch.gate_low <= range_count && range_count <= notch.gate_high &&
           amplitude_count <= notch.gate_ampl;
}

template <pointcloud::way W, class Reporter, class Echo>
inline void pointcloud::add_echo(Reporter& reporter, const Echo& echo)
{
    const std::int32_t range_count = echo.range_count();
    const std::uint16_t amplitude_count = echo.amplitude();
    // Read only where they are used: reflectance(), flags(), deviation().
    if (!shot_open<W>() || notch_gated(range_count, amplitude_count))
        return;
    // A consumer that only counts targets: the target is a number. With
    // multiple-time-around processing an echo also takes its emission's beam
    // (or is dropped for want of one), so that case takes the whole way.
    if (!reporter.reads.beams && !mta_on<W>()) {
        stream_previous_target<W>(reporter);
        ++target_count;
        return;
    }
    if constexpr (W == way::plain)
        add_measured_echo<W>(reporter, range_count, amplitude_count, echo);
    else
        add_measured_echo_generally(reporter, range_count, amplitude_count, echo);
}

// The steps of add_measured_echo. Those that look a table up find none on the
// plain way.

template <pointcloud::way W>
inline double pointcloud::walk_corrected_range(std::int32_t range_count,
                                                std::uint16_t amplitude_count) const
{
    double counts = range_count;
    const std::vector<std::int32_t>& arange = corrections.arange;
    if (table_in_use<W>(arange) && amplitude_count != 0) {
        // Amplitude walk: one table entry per step of g amplitude counts.
        const double g = corrections.arange_delta / units.ampl_unit;
        if (static_cast<double>(arange.size() - 1) * g > amplitude_count)
            counts += arange[static_cast<std::size_t>(amplitude_count / g)];
    }
    return counts * units.range_unit + corrections.delta_rg;
}

template <pointcloud::way W>
inline double pointcloud::near_range_corrected(double range) const
{
    const std::vector<float>& nrange = corrections.nrange;
    const float delta = corrections.nrange_delta;
    if (table_in_use<W>(nrange) && range > 0 &&
        static_cast<double>(static_cast<float>(nrange.size() - 1) * delta) > range) {
        // The bound is compared in single precision, so the quotient can reach
        // the last entry; that range has no segment to interpolate in.
        const std::size_t k = static_cast<std::size_t>(range / delta);
        if (k + 1 < nrange.size()) {
            const float u = std::fmod(static_cast<float>(range), delta) / delta;
            range += (1 - u) * nrange[k] + u * nrange[k + 1];
        }
    }
    return range;
}

template <pointcloud::way W>
inline float pointcloud::reflectance_at(double range, std::int16_t r) const
{
    const std::vector<float>& refltab = corrections.refltab;
    const float delta = corrections.refltab_delta;
    float reflectance = static_cast<float>(r * units.refl_unit);
    double distance = range;
    if (table_in_use<W>(refltab)) {
        distance = std::abs(range);
        const std::size_t last = refltab.size() - 1;
        // Truncated as a floating-point number first: a NaN range or a zero
        // step has no entry.
        const double entry = std::trunc(distance / delta);
        if (entry >= 0 && entry < static_cast<double>(last)) {
            const std::size_t k = static_cast<std::size_t>(entry);
            const float u = std::fmod(static_cast<float>(distance), delta) / delta;
            reflectance = u * refltab[k + 1] + (1 - u) * refltab[k] + reflectance;
        } else {
            reflectance = static_cast<float>(
                20 * std::log10(distance / (static_cast<double>(last) * delta)) +
                (reflectance + refltab[last]));
        }
    }
    return attenuated_reflectance(distance, reflectance);
}

inline float pointcloud::attenuated_reflectance(double distance, float reflectance) const
{
    return static_cast<float>(distance * atmosphere.attenuation * db_per_neper) + reflectance;
}

inline void pointcloud::keep_later_target(double range, float amplitude)
{
    // No report reads this target; only an echo filter switched on before the
    // shot ends compares its range and amplitude.
    target& kept = next_record();
    kept.echo_range = range;
    kept.amplitude = amplitude;
    ++target_count;
}

template <class Reporter, class Echo>
inline void pointcloud::take_echo_fields(const Reporter& reporter, target& t, double range,
                                         std::uint16_t zone, float amplitude, const Echo& echo)
{
    t.echo_range = range;
    t.amplitude = amplitude;
    if (!reporter.reads.details)
        return;
    t.mta_zone = zone;
    t.lineend = 0;
    t.sw_echo = 0;
    const std::uint16_t flags = echo.flags();
    t.deviation = static_cast<std::int16_t>(echo.deviation());
    t.echo_flag0 = flags & 1u;
    t.echo_flag2 = (flags >> 2) & 1u;
}

inline void pointcloud::place_target(target& t, double range)
{
    vector3 point;
    channel_model().point_at_range(point, range);
    t.x = static_cast<float>(point.x);
    t.y = static_cast<float>(point.y);
    t.z = static_cast<float>(point.z);
}

template <pointcloud::way W, class Reporter, class Echo>
inline void pointcloud::add_measured_echo(Reporter& reporter, std::int32_t range_count,
                                          std::uint16_t amplitude_count, const Echo& echo)
{
    double range = walk_corrected_range<W>(range_count, amplitude_count);

    std::uint16_t zone = 0;
    double offset = 0;
    if (mta_on<W>() && !find_mta_zone(range, zone, offset))
        return;

    stream_previous_target<W>(reporter);

    // The echo is measured from the beam and time of its own emission.
    if (mta_on<W>())
        take_emission_of_zone(zone);

    if (!reporter.reads.beams) {
        // Only counted: the echo's position and brightness decide nothing more.
        complete_target(fresh_target());
        return;
    }

    // Adding the offset, even zone 0's, is no identity: it turns a range of
    // -0 into +0.
    range = near_range_corrected<W>(range) + offset;
    const float amplitude = static_cast<float>(amplitude_count * units.ampl_unit);
    if (!reporter.reads.later_targets && target_count != 0)
        return keep_later_target(range, amplitude);

    // Every field the consumer reads is written below, so the record is not
    // cleared first as fresh_target would.
    target& tg = next_record();
    take_echo_fields(reporter, tg, range, zone, amplitude, echo);
    place_target(tg, range);
    tg.reflectance = reflectance_at<W>(range, echo.reflectance());
    if (reporter.reads.details)
        complete_target(tg);
    else
        ++target_count;
}

template <pointcloud::way W, class Reporter>
inline void pointcloud::finish_shot(Reporter& reporter)
{
    bool report = true;
    if (synced_time_on<W>()) [[unlikely]]
        report = synchronised_shot_to_report();
    if (report) {
        if (echo_filter_on<W>()) [[unlikely]]
            report_filtered_targets(reporter);
        else
            report_shot_targets(reporter);
    }
    // Echoes may have taken the beam of older emissions.
    if (mta_on<W>())
        take_newest_emission();
    close_shot(reporter);
}

template <class Reporter>
inline void pointcloud::report_shot_targets(Reporter& reporter)
{
    const std::uint64_t n = target_count;
    if (n == 1) {
        reporter.on_target(echo_kind::single);
    } else if (n >= 2) {
        reporter.on_target(echo_kind::last);
    } else if (shot.open && !std::isnan(shot.value)) {
        // Only a shot that was started stands for a shot without echoes.
        add_pseudo_target(pseudo_target_range);
        reporter.on_target(echo_kind::none);
    }
}

template <class Reporter>
inline void pointcloud::close_shot(Reporter& reporter)
{
    if (shot.open)
        reporter.on_shot_finished();
    shot.open = false;
    target_count = 0;
    shot.qual_deviation = 0;
    shot.qual_flag0 = 0;
    shot.qual_flag2 = 0;
}

template <class Reporter>
void pointcloud::report_filtered_targets(Reporter& reporter)
{
    const std::uint64_t n = target_count;
    if (n == 0)
        return;
    if (!reporter.reads.beams) {
        // Targets that are only counted have no records to filter: the
        // filter keeps every target's place, so only the count is reported.
        for (std::uint64_t k = 0; k < n; ++k) {
            target_count = k + 1;
            if (k == 0)
                reporter.on_target(n == 1 ? echo_kind::single : echo_kind::first);
            else
                reporter.on_target(k + 1 == n ? echo_kind::last : echo_kind::interior);
        }
        return;
    }
    drop_filtered_targets();
    // A report sees the shot's targets up to its own and no further;
    // both buffers keep their room, so this allocates only to grow.
    std::vector<target>& filtered = keep_filtered_targets();
    for (std::uint64_t k = 0; k < n; ++k) {
        targets.push_back(filtered[k]);
        target_count = k + 1;
        if (k == 0)
            reporter.on_target(n == 1 ? echo_kind::single : echo_kind::first);
        else
            reporter.on_target(k + 1 == n ? echo_kind::last : echo_kind::interior);
    }
}

template <pointcloud::way W, class Reporter>
inline void pointcloud::end_previous_shot(Reporter& reporter)
{
    if constexpr (W == way::general) {
        start_measurement();
        select_notch_gate();
    }
    finish_shot<W>(reporter);
    if constexpr (W == way::general)
        flow.plain_way = plain_way_holds(reporter);
}

template <pointcloud::way W, class Reporter>
inline void pointcloud::open_shot(Reporter& reporter, std::uint32_t counter)
{
    shot.open = true;
    if (times_wanted<W>(reporter))
        convert_shot_time(counter);
    set_beam(reporter);
    reporter.on_shot_started();
}

template <pointcloud::way W, class Reporter>
[[gnu::always_inline]] inline void pointcloud::start_shot(Reporter& reporter, std::uint32_t counter)
{
    end_previous_shot<W>(reporter);
    open_shot<W>(reporter, counter);
}

template <class Reporter>
bool pointcloud::plain_way_holds(const Reporter& reporter) const
{
    constexpr way general = way::general;
    // The measurement has started (start_measurement raised otherwise).
    const bool plain_shots = notch.static_gate_selected && !synced_time_on<general>() &&
                             !echo_filter_on<general>() && !mta_on<general>();
    // Counted echoes look nothing up.
    const bool plain_echoes = !reporter.reads.beams ||
                              !(table_in_use<general>(corrections.arange) ||
                                table_in_use<general>(corrections.nrange) ||
                                table_in_use<general>(corrections.refltab));
    // Delivered as dispatch would: on_packet has nothing to do, every step
    // is wanted.
    const bool plain_deliveries =
        !checksums.runs_opened && [&]<std::size_t... K>(std::index_sequence<K...>) {
            return (... && walk_wanted<common_packet_types[K]>());
        }(std::make_index_sequence<common_packet_types.size()>{});
    return plain_shots && plain_echoes && plain_deliveries;
}

} // namespace scanlib
