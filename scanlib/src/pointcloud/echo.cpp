// Echoes of the current shot become targets.

#include "pointcloud/pointcloud.hpp"

#include "packets/views.hpp"
#include "pointcloud/inline_handlers.hpp"
#include "pointcloud/emission_ring.hpp"
#include "pointcloud/shot_work.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace scanlib {

target& pointcloud::grow_targets()
{
    const std::size_t index = static_cast<std::size_t>(target_count);
    // Sizes the list to exactly target_count + 1, which keeps the targets below it and discards
    // any beyond it. target_count is not changed here, so with a count of 3 the list becomes 4
    // long and slot 3 is returned.
    targets.resize(index + 1);
    return targets[index];
}

bool pointcloud::find_mta_zone(double range, std::uint16_t& zone, double& offset) const
{
    const boost::circular_buffer<emission_record>& emissions = mta.ring->emissions;
    // Distance travelled by light between emission k and the newest one.
    const auto offset_of = [&](std::size_t k) {
        // The counter difference, in systime_hr_unit, is a time between emissions. Halving the
        // distance light travels in that time turns it into range, because the pulse goes out and
        // back.
        return atmosphere.group_velocity * 0.5 * units.systime_hr_unit *
               static_cast<double>(emissions[0].counter - emissions[k].counter);
    };
    if (mta.zone_setting != 0) {
        // A fixed zone setting z selects emission z − 1, or emission z for a negative range. For
        // example, setting 2 with range −3 gives index 2.
        const std::size_t n = mta.zone_setting - 1 + (range < 0 ? 1 : 0);
        zone = static_cast<std::uint16_t>(n);
        // An index beyond the ring, a counter of 0, or a counter newer than the newest emission
        // gives a NaN offset. The zone is still reported, and the call returns true.
        if (n >= emissions.size() || emissions[n].counter == 0 ||
            emissions[n].counter > emissions[0].counter)
            offset = std::numeric_limits<double>::quiet_NaN();
        else
            offset = offset_of(n);
        return true;
    }
    std::size_t n = 0;
    // Zone 0 is tested with the offset as passed in. Each later zone n uses the offset of the n-th
    // newest emission, until the range plus the offset falls inside the gate. Running past the
    // ring returns false and leaves zone unset.
    while (range + offset < mta.gate_low || range + offset > mta.gate_high) {
        if (++n >= emissions.size())
            return false;
        offset = offset_of(n);
    }
    zone = static_cast<std::uint16_t>(n);
    return true;
}

void pointcloud::take_emission_of_zone(std::uint16_t zone)
{
    // Zones beyond the ring's current size are ignored, so no emission is taken for them.
    if (zone < mta.ring->emissions.size())
        take_emission(mta.ring->emissions[zone]);
}

void pointcloud::add_simple_echo(std::int32_t range_count, std::uint16_t amplitude_count,
                                 bool sw_echo)
{
    if (!shot.open || notch_gated(range_count, amplitude_count))
        return;
    // This runs before the new target's slot is made, so the previous target of the shot is
    // handled first.
    stream_previous_target<way::general>(*this);
    if (!reads.beams) {
        // Without beams no target is built, but the count still advances, so later echoes keep
        // their positions in the shot.
        ++target_count; // only counted
        return;
    }
    target& tg = fresh_target();
    const double range = range_count * units.range_unit + corrections.delta_rg;
    tg.echo_range = range;
    tg.mta_zone = 0;
    tg.lineend = 0;
    tg.x = static_cast<float>(shot.beam_origin.x + range * shot.beam_direction.x);
    tg.y = static_cast<float>(shot.beam_origin.y + range * shot.beam_direction.y);
    tg.z = static_cast<float>(shot.beam_origin.z + range * shot.beam_direction.z);
    // Software echoes keep the raw amplitude count and have no reflectance or deviation. Laser
    // echoes scale the amplitude by ampl_unit and take deviation and flags from the last
    // laser_echo_qual that was not gated, as stored in shot.
    if (sw_echo) {
        tg.amplitude = amplitude_count;
        tg.reflectance = 0;
        tg.deviation = 0;
        tg.sw_echo = 1;
    } else {
        tg.amplitude = static_cast<float>(amplitude_count * units.ampl_unit);
        tg.reflectance = std::numeric_limits<float>::quiet_NaN();
        tg.deviation = shot.qual_deviation;
        tg.echo_flag0 = shot.qual_flag0;
        tg.echo_flag2 = shot.qual_flag2;
    }
    complete_target(tg);
}

void pointcloud::on_echo(const packet_view_t<catalogue_index::echo>& view)
{
    common_step<way::general, catalogue_index::echo>(*this, view);
}

void pointcloud::on_echo_1(const packet_view_t<catalogue_index::echo_1>& view)
{
    // This revision stores the reflectance relative to the amplitude.
    struct fields {
        const packet_view_t<catalogue_index::echo_1>& view;
        std::int32_t range_count() const { return view.range_count(); }
        std::uint16_t amplitude() const { return view.amplitude(); }
        std::int16_t reflectance() const
        {
            // The sum is done in 16-bit unsigned arithmetic and then read as signed, so it wraps
            // modulo 65536. A stored difference of −5 (65531) plus amplitude 100 gives 95.
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(
                static_cast<std::uint16_t>(view.reflectance_minus_amplitude()) +
                view.amplitude()));
        }
        std::uint16_t flags() const { return view.flags(); }
        std::int16_t deviation() const { return view.deviation(); }
    };
    add_echo<way::general>(*this, fields{view});
}

void pointcloud::on_laser_echo_qual(const packet_view_t<catalogue_index::laser_echo_qual>& view)
{
    if (notch_gated(view.range_count(), view.amplitude()))
        return;
    // These values remain in shot until the next quality packet replaces them. A gated quality
    // packet therefore leaves the previous values for the following laser_echo.
    shot.qual_deviation = view.deviation();
    // Flags value 5 gives qual_flag0 = 1 and qual_flag2 = 1; bit 1 is not kept.
    shot.qual_flag0 = view.flags() & 1u;
    shot.qual_flag2 = (view.flags() >> 2) & 1u;
}

void pointcloud::on_laser_echo(const packet_view_t<catalogue_index::laser_echo>& view)
{
    add_simple_echo(view.range_count(), view.amplitude(), false);
}

void pointcloud::on_laser_echo_sw(const packet_view_t<catalogue_index::laser_echo_sw>& view)
{
    add_simple_echo(view.range_count(), view.amplitude(), true);
}

} // namespace scanlib
