// Echoes of the current shot become targets.

#include "pointcloud/pointcloud.hpp"

#include "packets/views.hpp"
#include "pointcloud/pointcloud_state.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace scanlib {

namespace {

// 20 / ln 10: decibels per neper of amplitude.
constexpr double db_per_neper = 8.68589;

} // namespace

target& pointcloud::fresh_target()
{
    const std::size_t index = static_cast<std::size_t>(target_count);
    if (index >= targets.size()) [[unlikely]]
        return grow_targets();
    // Built in place: assigning a target{} would build it aside and copy it over.
    return *std::construct_at(&targets[index]);
}

target& pointcloud::grow_targets()
{
    const std::size_t index = static_cast<std::size_t>(target_count);
    targets.resize(index + 1);
    return targets[index];
}

void pointcloud::complete_target(target& t)
{
    t.time = shot.time;
    t.systime = shot.systime;
    t.time_synced = clocks.shot_sync.synchronised();
    t.facet_index = shot.facet_index;
    t.channel = shot.channel;
    t.shot_value = shot.value;
    ++target_count;
}

void pointcloud::stream_previous_target()
{
    if (filter.on || target_count == 0)
        return;
    if (use_synced_time && !clocks.shot_sync.was_synchronised())
        return;
    on_target(target_count == 1 ? echo_kind::first : echo_kind::interior);
}

bool pointcloud::notch_gated(std::int32_t t, std::uint16_t a) const
{
    return notch.gate_low <= t && t <= notch.gate_high && a <= notch.gate_ampl;
}

void pointcloud::add_echo(std::int32_t t, std::uint16_t a, std::int16_t r, std::uint16_t flags,
                          std::int16_t dev)
{
    if (!shot.open || notch_gated(t, a))
        return;

    // With multiple-time-around processing an echo also takes its emission's
    // beam (or is dropped for want of one), so that case takes the whole way.
    if (!beams_wanted && !mta.enabled) {
        // A consumer that only counts targets: the target is a number.
        stream_previous_target();
        ++target_count;
        return;
    }
    add_measured_echo(t, a, r, flags, dev);
}

// The steps of add_measured_echo, inline: it is their only caller, and it runs
// for every echo whose target is read.

inline double pointcloud::walk_corrected_range(std::int32_t t, std::uint16_t a) const
{
    double range = t;
    const std::vector<std::int32_t>& arange = corrections.arange;
    if (!arange.empty() && a != 0) {
        // Amplitude walk: one table entry per step of g amplitude counts.
        const double g = corrections.arange_delta / units.ampl_unit;
        if (static_cast<double>(arange.size() - 1) * g > a)
            range += arange[static_cast<std::size_t>(a / g)];
    }
    return range * units.range_unit + corrections.delta_rg;
}

inline bool pointcloud::find_mta_zone(double range, std::uint16_t& zone, double& offset) const
{
    const boost::circular_buffer<emission_record>& emissions = state->emissions;
    // Distance travelled by light between emission k and the newest one.
    const auto offset_of = [&](std::size_t k) {
        return atmosphere.group_velocity * 0.5 * units.systime_hr_unit *
               static_cast<double>(emissions[0].counter - emissions[k].counter);
    };
    if (mta.zone_setting != 0) {
        const std::size_t n = mta.zone_setting - 1 + (range < 0 ? 1 : 0);
        zone = static_cast<std::uint16_t>(n);
        if (n >= emissions.size() || emissions[n].counter == 0 ||
            emissions[n].counter > emissions[0].counter)
            offset = std::numeric_limits<double>::quiet_NaN();
        else
            offset = offset_of(n);
        return true;
    }
    std::size_t n = 0;
    while (range + offset < mta.gate_low || range + offset > mta.gate_high) {
        if (++n >= emissions.size())
            return false;
        offset = offset_of(n);
    }
    zone = static_cast<std::uint16_t>(n);
    return true;
}

inline double pointcloud::near_range_corrected(double range) const
{
    const std::vector<float>& nrange = corrections.nrange;
    const float delta = corrections.nrange_delta;
    if (!nrange.empty() && range > 0 &&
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

inline float pointcloud::reflectance_at(double range, std::int16_t r) const
{
    const std::vector<float>& refltab = corrections.refltab;
    const float delta = corrections.refltab_delta;
    float reflectance = static_cast<float>(r * units.refl_unit);
    double distance = range;
    if (!refltab.empty()) {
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
    return static_cast<float>(distance * atmosphere.attenuation * db_per_neper) + reflectance;
}

void pointcloud::add_measured_echo(std::int32_t t, std::uint16_t a, std::int16_t r,
                                   std::uint16_t flags, std::int16_t dev)
{
    double range = walk_corrected_range(t, a);

    std::uint16_t zone = 0;
    double offset = 0;
    if (mta.enabled && !find_mta_zone(range, zone, offset))
        return;

    stream_previous_target();
    target& tg = fresh_target();

    // The echo is measured from the beam and time of its own emission.
    if (mta.enabled && zone < state->emissions.size())
        take_emission(state->emissions[zone]);

    if (!beams_wanted) {
        // Only counted: the echo's position and brightness decide nothing more.
        complete_target(tg);
        return;
    }

    range = near_range_corrected(range) + offset;
    tg.echo_range = range;
    tg.mta_zone = zone;
    tg.lineend = 0;
    tg.amplitude = static_cast<float>(a * units.ampl_unit);
    tg.deviation = dev;
    tg.echo_flag0 = flags & 1u;
    tg.echo_flag2 = (flags >> 2) & 1u;

    if (!later_targets_wanted && target_count != 0) {
        // Its range and amplitude stay: an echo filter switched on before the
        // shot ends compares them.
        complete_target(tg);
        return;
    }

    vector3 point;
    channel_model().point_at_range(point, range);
    tg.x = static_cast<float>(point.x);
    tg.y = static_cast<float>(point.y);
    tg.z = static_cast<float>(point.z);
    tg.reflectance = reflectance_at(range, r);
    complete_target(tg);
}

void pointcloud::add_simple_echo(std::int32_t t, std::uint16_t a, bool sw_echo)
{
    if (!shot.open || notch_gated(t, a))
        return;
    stream_previous_target();
    if (!beams_wanted) {
        ++target_count; // only counted
        return;
    }
    target& tg = fresh_target();
    const double range = t * units.range_unit + corrections.delta_rg;
    tg.echo_range = range;
    tg.mta_zone = 0;
    tg.lineend = 0;
    tg.x = static_cast<float>(shot.beam_origin.x + range * shot.beam_direction.x);
    tg.y = static_cast<float>(shot.beam_origin.y + range * shot.beam_direction.y);
    tg.z = static_cast<float>(shot.beam_origin.z + range * shot.beam_direction.z);
    if (sw_echo) {
        tg.amplitude = a;
        tg.reflectance = 0;
        tg.deviation = 0;
        tg.sw_echo = 1;
    } else {
        tg.amplitude = static_cast<float>(a * units.ampl_unit);
        tg.reflectance = std::numeric_limits<float>::quiet_NaN();
        tg.deviation = shot.qual_deviation;
        tg.echo_flag0 = shot.qual_flag0;
        tg.echo_flag2 = shot.qual_flag2;
    }
    complete_target(tg);
}

void pointcloud::on_echo(const packet_view_t<catalogue_index::echo>& view)
{
    add_echo(view.range(), view.amplitude(), view.reflectance(), view.flags(), view.deviation());
}

void pointcloud::on_echo_1(const packet_view_t<catalogue_index::echo_1>& view)
{
    // This revision stores the reflectance relative to the amplitude.
    const auto r = static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(view.reflectance_minus_amplitude()) + view.amplitude());
    add_echo(view.range(), view.amplitude(), static_cast<std::int16_t>(r), view.flags(),
             view.deviation());
}

void pointcloud::on_laser_echo_qual(const packet_view_t<catalogue_index::laser_echo_qual>& view)
{
    if (notch_gated(view.range(), view.amplitude()))
        return;
    shot.qual_deviation = view.deviation();
    shot.qual_flag0 = view.flags() & 1u;
    shot.qual_flag2 = (view.flags() >> 2) & 1u;
}

void pointcloud::on_laser_echo(const packet_view_t<catalogue_index::laser_echo>& view)
{
    add_simple_echo(view.range(), view.amplitude(), false);
}

void pointcloud::on_laser_echo_sw(const packet_view_t<catalogue_index::laser_echo_sw>& view)
{
    add_simple_echo(view.range(), view.amplitude(), true);
}

} // namespace scanlib
