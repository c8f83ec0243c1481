// Range and reflectance correction tables and the notch filter.

#include "pointcloud/pointcloud.hpp"

#include "pointcloud/pointcloud_state.hpp"

#include <cstdint>
#include <limits>

namespace scanlib {

void pointcloud::on_arange_table(const packet_view_t<catalogue_index::arange_table>&) {}

void pointcloud::on_nrange_table(const packet_view_t<catalogue_index::nrange_table>&) {}

void pointcloud::on_reftab_table(const packet_view_t<catalogue_index::reftab_table>&) {}

void pointcloud::on_calib_table(const packet_view_t<catalogue_index::calib_table>&) {}

void pointcloud::on_notch_filter(const packet_view_t<catalogue_index::notch_filter>& view)
{
    notch_range_low = view.f1();
    notch_range_high = view.f2();
    notch_ampl = view.f3();
    select_static_notch_gate();
}

void pointcloud::on_notch_filter_modification_parameters(const packet_view_t<catalogue_index::notch_filter_modification_parameters>&) {}

namespace {

// A count of `unit` steps rounded to the nearest integer; values beyond the
// integer's range saturate and NaN gives 0, so an odd unit cannot make the
// conversion undefined.
template <typename Int>
Int rounded_count(double value, double unit)
{
    const double steps = value / unit + 0.5;
    if (!(steps == steps))
        return 0;
    if (steps <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (steps >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(steps);
}

} // namespace

void pointcloud::select_static_notch_gate()
{
    notch_gate_low = rounded_count<std::int32_t>(notch_range_low, range_unit);
    notch_gate_high = rounded_count<std::int32_t>(notch_range_high, range_unit);
    notch_gate_ampl =
        static_cast<std::uint16_t>(rounded_count<std::int64_t>(notch_ampl, ampl_unit));
}

void pointcloud::select_notch_gate()
{
    std::uint32_t count = 0;
    if (notch_mode == 1)
        count = line_count;
    else if (notch_mode == 2)
        count = frame_count;
    else
        return select_static_notch_gate();
    // The angle tables end at the circle count; a count beyond it has no
    // entry of its own and keeps the static gate.
    const std::size_t index = count / 256;
    if (index >= notch_low_table.size() || index >= notch_high_table.size() ||
        index >= notch_ampl_table.size())
        return select_static_notch_gate();
    notch_gate_low = notch_low_table[index];
    notch_gate_high = notch_high_table[index];
    notch_gate_ampl = notch_ampl_table[index];
}

void pointcloud::on_check_parameters_before_measurement_starting() {}

} // namespace scanlib
