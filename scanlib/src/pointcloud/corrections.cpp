// Range and reflectance correction tables and the notch filter.

#include "pointcloud/pointcloud.hpp"

#include "pointcloud/pointcloud_state.hpp"

namespace scanlib {

void pointcloud::on_arange_table(const packet_view_t<catalogue_index::arange_table>&) {}

void pointcloud::on_nrange_table(const packet_view_t<catalogue_index::nrange_table>&) {}

void pointcloud::on_reftab_table(const packet_view_t<catalogue_index::reftab_table>&) {}

void pointcloud::on_calib_table(const packet_view_t<catalogue_index::calib_table>&) {}

void pointcloud::on_notch_filter(const packet_view_t<catalogue_index::notch_filter>&) {}

void pointcloud::on_notch_filter_modification_parameters(const packet_view_t<catalogue_index::notch_filter_modification_parameters>&) {}

void pointcloud::select_static_notch_gate() {}

void pointcloud::select_notch_gate() {}

void pointcloud::on_check_parameters_before_measurement_starting() {}

} // namespace scanlib
