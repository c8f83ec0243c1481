// Units, atmosphere, pulse rate, MTA and modulation settings, identity texts
// and the clocks' observations.

#include "pointcloud/pointcloud.hpp"

#include "packets/views.hpp"
#include "pointcloud/emission_ring.hpp"

#include "exceptions.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace scanlib {

namespace {

// A target's zone is 16 bits wide, so no echo can be assigned to an emission
// further back than this many records.
constexpr std::size_t max_emission_records =
    std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;

} // namespace

// Configures all three clocks from the same units and high-resolution bit count, so every units
// field it reads must be set first; on_units calls it last. Only the aux clock gets 1 as its last
// argument.
void pointcloud::configure_clocks()
{
    const auto bits = static_cast<std::uint32_t>(units.systime_hr_bits);
    clocks.shot_sync.configure(units.systime_unit, units.time_unit, units.systime_hr_unit,
                               units.time_hr_unit, bits, 0);
    clocks.aux_sync.configure(units.systime_unit, units.time_unit, units.systime_hr_unit,
                              units.time_hr_unit, bits, 1);
    clocks.gap_sync.configure(units.systime_unit, units.time_unit, units.systime_hr_unit,
                              units.time_hr_unit, bits, 0);
}

// Newer versions of units reach this handler after their own, so the clocks
// are configured with everything the packet carries.
void pointcloud::on_units(const packet_view_t<catalogue_index::units>& view)
{
    // The default model takes the range unit and both circle counts before prepare runs; a circle
    // count of 0 in the packet is taken as 1, so the model never gets a zero count.
    channels.default_model.range_unit = view.range_unit();
    channels.default_model.line_circle_count =
        view.line_circle_count() != 0 ? view.line_circle_count() : 1;
    channels.default_model.frame_circle_count =
        view.frame_circle_count() != 0 ? view.frame_circle_count() : 1;
    channels.default_model.prepare();

    units.range_unit = view.range_unit();
    units.systime_unit = view.systime_unit();
    // prime makes the next counter sync also feed the shot and gap clocks, not only the aux clock.
    clocks.prime = true;
    configure_clocks();
}

void pointcloud::on_units_1(const packet_view_t<catalogue_index::units_1>& view)
{
    units.ampl_unit = view.amplitude_unit();
    units.refl_unit = view.reflectance_unit();
}

void pointcloud::on_units_2(const packet_view_t<catalogue_index::units_2>& view)
{
    units.systime_hr_unit = view.systime_hr_unit();
}

void pointcloud::on_units_3(const packet_view_t<catalogue_index::units_3>& view)
{
    units.systime_hr_bits = static_cast<std::int32_t>(view.systime_hr_bits());
}

void pointcloud::on_units_4(const packet_view_t<catalogue_index::units_4>& view)
{
    // The direction and origin units are fixed at 2^-22 (about 2.4e-7) and 2^-14 (about 6.1e-5),
    // whatever the packet holds; only the time unit is read from it.
    units.utc_direction_unit = std::ldexp(1.0, -22);
    units.utc_origin_unit = std::ldexp(1.0, -14);
    units.utc_time_unit = view.utc_time_unit();
}

void pointcloud::on_atmosphere_2(const packet_view_t<catalogue_index::atmosphere_2>& view)
{
    atmosphere.temperature = view.temperature();
    atmosphere.pressure = view.pressure();
    atmosphere.rel_humidity = view.rel_humidity();
    atmosphere.rng_scale = view.rng_scale();
    atmosphere.pressure_sl = view.pressure_sl();
    atmosphere.group_velocity = view.group_velocity();
}

void pointcloud::on_atmosphere_3(const packet_view_t<catalogue_index::atmosphere_3>& view)
{
    // The packet's integer is scaled by a thousandth: 250 becomes 0.25.
    atmosphere.attenuation = static_cast<double>(view.attenuation()) * 0.001;
}

void pointcloud::on_atmosphere_4(const packet_view_t<catalogue_index::atmosphere_4>& view)
{
    // A raw 1550 becomes 1.55e-6.
    atmosphere.wavelength = static_cast<double>(view.wavelength()) * 1e-9;
}

void pointcloud::on_range_finder_settings(
    const packet_view_t<catalogue_index::range_finder_settings>& view)
{
    // The pulse rate goes to the shot and gap clocks, not to the aux clock; the two other
    // range-finder handlers below do the same.
    clocks.shot_sync.set_pulse_rate(view.pulse_rate());
    clocks.gap_sync.set_pulse_rate(view.pulse_rate());
}

void pointcloud::on_range_finder_debug_laser(
    const packet_view_t<catalogue_index::range_finder_debug_laser>& view)
{
    clocks.shot_sync.set_pulse_rate(view.pulse_rate());
    clocks.gap_sync.set_pulse_rate(view.pulse_rate());
}

void pointcloud::on_range_finder_program_2(
    const packet_view_t<catalogue_index::range_finder_program_2>& view)
{
    clocks.shot_sync.set_pulse_rate(view.pulse_rate());
    clocks.gap_sync.set_pulse_rate(view.pulse_rate());
}

// The ring is allocated at construction, and set_mta_settings dereferences it without a test.
pointcloud::mta_settings::mta_settings() : ring(std::make_unique<emission_ring>()) {}

// Defaulted in this file, which includes emission_ring.hpp, so moving and destroying the
// unique_ptr are compiled with emission_ring complete.
pointcloud::mta_settings& pointcloud::mta_settings::operator=(mta_settings&&) noexcept = default;

pointcloud::mta_settings::~mta_settings() = default;

void pointcloud::set_mta_settings(std::uint8_t zone, float low, float high, float range)
{
    // Without an explicit zone count the gate tells how many emissions can be
    // in flight at once.
    std::size_t records = std::size_t{zone} + 1;
    // With an explicit zone, zone + 1 records: zone 3 keeps 4. With zone 0 the count comes from
    // the gate: high 900 over range 400 is 2.25 zones, so 2 + 2 = 4 records.
    if (zone == 0) {
        if (range == 0)
            throw scanlib_exception("pointcloud::set_mta_settings: unambiguous range is 0");
        const double zones = std::abs(static_cast<double>(high) / static_cast<double>(range));
        // Written with ! so that a NaN quotient also throws; zones below 65535 keep records at
        // most 65536, the cap a 16-bit zone can address.
        if (!(zones < static_cast<double>(max_emission_records - 1)))
            throw scanlib_exception("pointcloud::set_mta_settings: MTA gate spans too many zones");
        records = static_cast<std::size_t>(zones) + 2;
    }

    // Settings are stored only after both checks pass, so a rejected packet leaves the previous
    // ones in force.
    mta.enabled = true;
    mta.unambiguous_range = range;
    mta.zone_setting = zone;
    mta.gate_low = low;
    mta.gate_high = high;

    boost::circular_buffer<emission_record>& emissions = mta.ring->emissions;
    // Capacity only grows; resize keeps existing records and adds default ones at the back, or
    // drops records from the back when fewer are needed.
    if (emissions.capacity() < records)
        emissions.set_capacity(records);
    emissions.resize(records, emission_record{});
}

void pointcloud::on_mta_settings(const packet_view_t<catalogue_index::mta_settings>& view)
{
    set_mta_settings(view.zone(), view.gate_low(), view.gate_high(), view.unambiguous_range());
}

void pointcloud::on_mta_settings_1(const packet_view_t<catalogue_index::mta_settings_1>& view)
{
    set_mta_settings(view.zone(), view.gate_low(), view.gate_high(), view.unambiguous_range());
}

// This version decides alone: its settings count only with MTA switched on,
// and the older layouts must not apply them regardless.
void pointcloud::on_mta_settings_3(const packet_view_t<catalogue_index::mta_settings_3>& view)
{
    // A mode of 0 or 1 changes nothing, yet still stops the walk before the older versions.
    if (view.mta_mode() > 1)
        set_mta_settings(view.zone(), view.gate_low(), view.gate_high(), view.unambiguous_range());
    more_versions = false;
}

void pointcloud::on_m_sequence_mta(const packet_view_t<catalogue_index::m_sequence_mta>& view)
{
    modulation.pulse_num_mod_ampl = 2;
    // Only the number of intervals is taken; each value is set to NaN.
    modulation.intervals.assign(view.interval_count(), std::numeric_limits<double>::quiet_NaN());
}

namespace {

// Reads `count` intervals; the count comes from the packet and may claim more
// elements than its body holds.
template <class View>
void read_intervals(std::vector<double>& intervals, const View& view, std::uint64_t count,
                    const char* handler)
{
    // Thrown before the vector is touched, so a packet that claims too much leaves the earlier
    // intervals intact; a count equal to the body's size is accepted.
    if (count > view.size())
        throw scanlib_exception(std::string("pointcloud::") + handler +
                                ": more intervals than the packet holds");
    intervals.resize(count);
    for (std::uint64_t i = 0; i < count; ++i)
        intervals[i] = view.interval(i);
}

} // namespace

void pointcloud::on_pulse_position_modulation(
    const packet_view_t<catalogue_index::pulse_position_modulation>& view)
{
    // pulse_num_mod_ampl is set only after the intervals are read, so a throw leaves it unchanged
    // too.
    read_intervals(modulation.intervals, view, view.interval_count(),
                   "on_pulse_position_modulation");
    modulation.pulse_num_mod_ampl = view.pulse_num_mod_ampl();
}

void pointcloud::on_pulse_position_modulation_1(
    const packet_view_t<catalogue_index::pulse_position_modulation_1>& view)
{
    // As above, the other fields change only if the intervals were read.
    read_intervals(modulation.intervals, view, view.interval_count(),
                   "on_pulse_position_modulation_1");
    modulation.pulse_num_mod_ampl = view.pulse_num_mod_ampl();
    modulation.pulse_code_phase_mode = view.pulse_code_phase_mode();
    modulation.pulse_phase_step = view.pulse_phase_step();
}

// A new header starts a new instrument description: geometry packets of
// what came before no longer apply.
void pointcloud::on_header(const packet_view_t<catalogue_index::header>& view)
{
    identity.type_id = view.type_id_text();
    identity.build = view.build_id_text();
    identity.serial = view.serial_text();
    // With the models cleared, on_channeled_shot_echoes throws and
    // on_check_parameters_before_measurement_starting returns early until channel models are added
    // again.
    channels.channel_models.clear();
    channels.models.clear();
}

void pointcloud::on_header_device(const packet_view_t<catalogue_index::header_device>& view)
{
    // Built as major.minor-suffix: 3, 12 and "b" give "3.12-b".
    identity.ident = std::to_string(view.ident_major()) + "." + std::to_string(view.ident_minor()) +
                     "-" + view.ident_suffix_text();
}

void pointcloud::on_meas_start(const packet_view_t<catalogue_index::meas_start>&)
{
    start_measurement();
}

// The counter-sync conversions only keep the clocks' counter tracking up to
// date; the times they give are not needed.
void pointcloud::on_counter_sync(const packet_view_t<catalogue_index::counter_sync>& view)
{
    clocks.aux_sync.systime_to_time(view.counter());
    // The shot and gap clocks get only the first counter sync after on_units set prime; later ones
    // feed the aux clock alone.
    if (clocks.prime) {
        clocks.shot_sync.systime_to_time(view.counter());
        clocks.gap_sync.systime_to_time(view.counter());
        clocks.prime = false;
    }
}

void pointcloud::on_counter_sync_2angles_hr(
    const packet_view_t<catalogue_index::counter_sync_2angles_hr>& view)
{
    // High-resolution counter syncs feed the aux clock only.
    clocks.aux_sync.systime_hr_to_time(view.counter());
}

void pointcloud::on_pwm_sync(const packet_view_t<catalogue_index::pwm_sync>& view)
{
    // pwm_sync packets likewise feed only the aux clock.
    clocks.aux_sync.systime_to_time(view.counter());
}

// One pulse-per-second observation for all three clocks; reports the moment
// the shot clock becomes synchronised.
template <class Observe, class Counter, class Time>
void pointcloud::add_observation(Observe observe, Counter counter, Time time)
{
    // Taken before the observation is added, so on_sync_acquired fires once, on the packet that
    // moves the shot clock from unsynchronised to synchronised, and not on later ones.
    const bool was_synchronised = clocks.shot_sync.synchronised();
    // observe is a time_sync member pointer, applied to the shot, aux and gap clocks in that order
    // with the same counter and time.
    for (time_sync* clock : {&clocks.shot_sync, &clocks.aux_sync, &clocks.gap_sync})
        (clock->*observe)(counter, time);
    if (!was_synchronised && clocks.shot_sync.synchronised())
        on_sync_acquired();
}

void pointcloud::on_pps_sync(const packet_view_t<catalogue_index::pps_sync>& view)
{
    // The normal and high-resolution variants differ only in which time_sync member they pass.
    add_observation(&time_sync::add_pps, view.counter(), view.pps_time());
}

void pointcloud::on_pps_sync_hr(const packet_view_t<catalogue_index::pps_sync_hr>& view)
{
    add_observation(&time_sync::add_pps_hr, view.counter(), view.pps_time());
}

} // namespace scanlib
