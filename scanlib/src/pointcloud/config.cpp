// Units, atmosphere, pulse rate, MTA and modulation settings, identity texts
// and the clocks' observations.

#include "pointcloud/pointcloud.hpp"

#include "pointcloud/pointcloud_state.hpp"

namespace scanlib {

void pointcloud::on_units(const packet_view_t<catalogue_index::units>&) {}

void pointcloud::on_units_1(const packet_view_t<catalogue_index::units_1>&) {}

void pointcloud::on_units_2(const packet_view_t<catalogue_index::units_2>&) {}

void pointcloud::on_units_3(const packet_view_t<catalogue_index::units_3>&) {}

void pointcloud::on_units_4(const packet_view_t<catalogue_index::units_4>&) {}

void pointcloud::on_atmosphere_2(const packet_view_t<catalogue_index::atmosphere_2>&) {}

void pointcloud::on_atmosphere_3(const packet_view_t<catalogue_index::atmosphere_3>&) {}

void pointcloud::on_atmosphere_4(const packet_view_t<catalogue_index::atmosphere_4>&) {}

void pointcloud::on_range_finder_settings(const packet_view_t<catalogue_index::range_finder_settings>&) {}

void pointcloud::on_range_finder_debug_laser(const packet_view_t<catalogue_index::range_finder_debug_laser>&) {}

void pointcloud::on_range_finder_program_2(const packet_view_t<catalogue_index::range_finder_program_2>&) {}

void pointcloud::on_mta_settings(const packet_view_t<catalogue_index::mta_settings>&) {}

void pointcloud::on_mta_settings_1(const packet_view_t<catalogue_index::mta_settings_1>&) {}

void pointcloud::on_mta_settings_3(const packet_view_t<catalogue_index::mta_settings_3>&) {}

void pointcloud::on_m_sequence_mta(const packet_view_t<catalogue_index::m_sequence_mta>&) {}

void pointcloud::on_pulse_position_modulation(const packet_view_t<catalogue_index::pulse_position_modulation>&) {}

void pointcloud::on_pulse_position_modulation_1(const packet_view_t<catalogue_index::pulse_position_modulation_1>&) {}

void pointcloud::on_header(const packet_view_t<catalogue_index::header>&) {}

void pointcloud::on_header_device(const packet_view_t<catalogue_index::header_device>&) {}

void pointcloud::on_counter_sync(const packet_view_t<catalogue_index::counter_sync>&) {}

void pointcloud::on_counter_sync_2angles_hr(const packet_view_t<catalogue_index::counter_sync_2angles_hr>&) {}

void pointcloud::on_pwm_sync(const packet_view_t<catalogue_index::pwm_sync>&) {}

void pointcloud::on_pps_sync(const packet_view_t<catalogue_index::pps_sync>&) {}

void pointcloud::on_pps_sync_hr(const packet_view_t<catalogue_index::pps_sync_hr>&) {}

void pointcloud::on_meas_start(const packet_view_t<catalogue_index::meas_start>&)
{
    start_measurement();
}

} // namespace scanlib
