// Range and reflectance correction tables and the notch filter.

#include "pointcloud/pointcloud.hpp"

#include "packets/views.hpp"

#include "exceptions.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace scanlib {

namespace {

// Calibration tables of the angle-dependent notch: centre range and offset as
// functions of the line (20, 21) or frame (30, 31) angle, and width and
// amplitude threshold as functions of the offset (14, 15).
constexpr std::uint32_t line_centre_table = 20;
constexpr std::uint32_t frame_centre_table = 30;
constexpr std::uint32_t width_table = 14;
constexpr std::uint32_t threshold_table = 15;

// One notch table entry per 256 encoder counts.
constexpr std::uint32_t counts_per_notch_entry = 256;

// A count of `unit` steps rounded to the nearest integer; values beyond the
// integer's range saturate and NaN gives 0, so an odd unit cannot make the
// conversion undefined.
template <typename Int>
Int rounded_count(double value, double unit)
{
    // Adds half a step and truncates: value 1.26 with unit 0.5 gives 2.52 + 0.5 = 3.02, so 3.
    const double steps = value / unit + 0.5;
    // Only NaN compares unequal to itself.
    if (!(steps == steps))
        return 0;
    if (steps <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (steps >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(steps);
}

} // namespace

// Linear interpolation over points taken in order of rising x: finds the first point at or above x
// and interpolates back to the one before it. Below the first point its value is returned, as the
// previous point at -infinity makes t zero; above the last, the last segment is extrapolated.
// Points (0, 10) and (10, 20) give 15 at x = 5 and 25 at x = 15; an empty table gives NaN.
double interpolate_table(double x, const std::vector<std::pair<double, double>>& table)
{
    if (table.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::pair<double, double> previous{-std::numeric_limits<double>::infinity(), 0.0};
    auto point = table.begin();
    for (; point != table.end(); ++point) {
        if (previous.first < x && x <= point->first)
            break;
        // The last point is never made previous, so a failed search extrapolates from the
        // second-to-last; a one-point table keeps the -infinity point and returns its value.
        if (point + 1 != table.end())
            previous = *point;
    }
    if (point == table.end())
        --point;
    const double width = point->first - previous.first;
    // A last segment of no width has no slope to extrapolate along.
    if (width == 0)
        return point->second;
    const double t = (point->first - x) / width;
    return (1 - t) * point->second + t * previous.second;
}

void pointcloud::on_arange_table(const packet_view_t<catalogue_index::arange_table>& view)
{
    // The step and corrections are kept as the packet gives them, without unit conversion.
    corrections.arange_delta = view.amplitude_step();
    corrections.arange.resize(view.size());
    for (std::uint64_t i = 0; i < corrections.arange.size(); ++i)
        corrections.arange[i] = view.range_correction(i);
}

void pointcloud::on_nrange_table(const packet_view_t<catalogue_index::nrange_table>& view)
{
    // Entries are 2048 range units apart: a range unit of 0.001 gives 2.048. A later units packet
    // does not rescale values already stored.
    corrections.nrange_delta = static_cast<float>(units.range_unit * 2048);
    corrections.nrange.resize(view.size());
    for (std::uint64_t i = 0; i < corrections.nrange.size(); ++i)
        corrections.nrange[i] = static_cast<float>(view.range_correction(i) * units.range_unit);
}

// The last element of the packet is not part of the table.
void pointcloud::on_reftab_table(const packet_view_t<catalogue_index::reftab_table>& view)
{
    // Checked before anything changes, so a rejected table leaves the previous one.
    if (view.range_step_divisor() == 0)
        throw scanlib_exception(
            "pointcloud::on_reftab_table: reflectance table without a range step");
    // Spacing is 2^24 range units over the divisor: unit 0.001 and divisor 4096 give 4.096.
    corrections.refltab_delta =
        static_cast<float>(units.range_unit * 16777216.0 / view.range_step_divisor());
    // An empty packet gives an empty table instead of wrapping the unsigned size below zero.
    corrections.refltab.resize(view.size() > 0 ? view.size() - 1 : 0);
    for (std::uint64_t i = 0; i < corrections.refltab.size(); ++i)
        corrections.refltab[i] =
            static_cast<float>(-(view.reflectance_correction(i) * units.refl_unit));
}

void pointcloud::on_calib_table(const packet_view_t<catalogue_index::calib_table>& view)
{
    const double sx = view.x_scale();
    const double ox = view.x_offset();
    const double sy = view.y_scale();
    const double oy = view.y_offset();
    // The table with this id is created or replaced in full; ids 14, 15, 20, 21, 30 and 31 are
    // read by on_check_parameters_before_measurement_starting.
    std::vector<std::pair<double, double>>& table = corrections.calib_tables[view.table_id()];
    table.resize(view.size());
    // Each raw pair is scaled and shifted: x 100 with scale 0.01 and offset -1 gives 0.
    for (std::uint64_t i = 0; i < table.size(); ++i)
        table[i] = {view.x(i) * sx + ox, view.y(i) * sy + oy};
}

void pointcloud::on_notch_filter(const packet_view_t<catalogue_index::notch_filter>& view)
{
    // Kept as physical values; make_static_notch_gate converts them to counts with the units
    // current when it runs.
    notch.range_low = view.notch_range_low();
    notch.range_high = view.notch_range_high();
    notch.ampl = view.notch_amplitude();
    select_static_notch_gate();
}

void pointcloud::on_notch_filter_modification_parameters(
    const packet_view_t<catalogue_index::notch_filter_modification_parameters>& view)
{
    // Stored as p[0] to p[4] of the table build below: value offset, half-width offset and scale,
    // amplitude offset and scale.
    notch.mod_params = {view.notch_value_offset(), view.notch_half_width_offset(),
                        view.notch_half_width_scale(), view.notch_amplitude_offset(),
                        view.notch_amplitude_scale()};
}

void pointcloud::make_static_notch_gate()
{
    // Holds the physical limits with their units and the limits as counts: range_low 2.0 with unit
    // 0.25 gives 8.5, so 8.
    notch.static_gate = {
        notch.range_low,
        notch.range_high,
        notch.ampl,
        units.range_unit,
        units.ampl_unit,
        rounded_count<std::int32_t>(notch.range_low, units.range_unit),
        rounded_count<std::int32_t>(notch.range_high, units.range_unit),
        static_cast<std::uint16_t>(rounded_count<std::int64_t>(notch.ampl, units.ampl_unit))};
}

void pointcloud::select_counted_notch_gate()
{
    // Mode 1 indexes by line count, any other by frame count; one entry per 256 counts, so a count
    // of 700 uses entry 2.
    const std::uint32_t count = notch.mode == 1 ? shot.line_count : shot.frame_count;
    // The angle tables end at the circle count; a count beyond it has no
    // entry of its own and keeps the static gate.
    const std::size_t index = count / 256;
    if (index >= notch.low_table.size() || index >= notch.high_table.size() ||
        index >= notch.ampl_table.size())
        return select_static_notch_gate();
    notch.gate_low = notch.low_table[index];
    notch.gate_high = notch.high_table[index];
    notch.gate_ampl = notch.ampl_table[index];
}

void pointcloud::on_check_parameters_before_measurement_starting()
{
    // Without channel models there is no circle count to size the tables, so nothing is built.
    if (channels.channel_models.empty())
        return;
    const scanmech& model = *channels.channel_models.front();
    std::uint32_t base = 0;
    std::uint32_t circle_count = 0;
    // Line tables win when both line and frame centre tables exist.
    if (corrections.calib_tables.contains(line_centre_table)) {
        notch.mode = 1;
        base = line_centre_table;
        circle_count = model.line_circle_count;
    } else if (corrections.calib_tables.contains(frame_centre_table)) {
        notch.mode = 2;
        base = frame_centre_table;
        circle_count = model.frame_circle_count;
    } else {
        return;
    }
    const auto centre = corrections.calib_tables.find(base);
    const auto offset = corrections.calib_tables.find(base + 1);
    const auto width = corrections.calib_tables.find(width_table);
    const auto threshold = corrections.calib_tables.find(threshold_table);
    // The centre table is known to exist; the other three must too, or the whole set is rejected.
    if (offset == corrections.calib_tables.end() || width == corrections.calib_tables.end() ||
        threshold == corrections.calib_tables.end())
        throw scanlib_exception("pointcloud::on_check_parameters_before_measurement_starting: "
                                "inconsistent angle notchfilter tables",
                                "scanlib\\src\\pointcloud", 603);

    // One entry per 256 counts plus a closing one: a circle count of 1024 gives steps 4 and
    // entries 5, at angles 0, 90, 180, 270 and 360.
    const std::uint32_t steps = circle_count / counts_per_notch_entry;
    if (steps == 0)
        throw scanlib_exception("pointcloud::on_check_parameters_before_measurement_starting: "
                                "circle count too small for angle notchfilter tables");
    const std::size_t entries = std::size_t{steps} + 1;
    notch.low_table.resize(entries);
    notch.high_table.resize(entries);
    notch.ampl_table.resize(entries);

    const std::array<double, 5>& p = notch.mod_params;
    for (std::size_t i = 0; i < entries; ++i) {
        // Offset is looked up by angle, threshold and width by the offset shifted by p[0]; the
        // half width is the width scaled by p[2] plus p[1], and the gate is centre minus and plus
        // half width in range counts.
        const double angle = static_cast<double>(i) * 360 / steps;
        const double o = interpolate_table(angle, offset->second);
        const double u = interpolate_table(o + p[0], threshold->second);
        const double half_width = interpolate_table(o + p[0], width->second) * p[2] + p[1];
        const double m = interpolate_table(angle, centre->second);
        notch.low_table[i] = rounded_count<std::int32_t>(m - half_width, units.range_unit);
        notch.high_table[i] = rounded_count<std::int32_t>(m + half_width, units.range_unit);
        // The amplitude limit is the shifted offset plus the threshold scaled by p[4] plus p[3],
        // as amplitude counts.
        notch.ampl_table[i] = static_cast<std::uint16_t>(
            rounded_count<std::int64_t>(o + p[0] + u * p[4] + p[3], units.ampl_unit));
    }
}

} // namespace scanlib
