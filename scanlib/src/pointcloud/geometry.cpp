// Scan-mechanism models from the geometry packets.

#include "pointcloud/pointcloud.hpp"

#include "pointcloud/pointcloud_state.hpp"

namespace scanlib {

void pointcloud::on_device_geometry(const packet_view_t<catalogue_index::device_geometry>&) {}

void pointcloud::on_device_geometry_1(const packet_view_t<catalogue_index::device_geometry_1>&) {}

void pointcloud::on_device_geometry_2(const packet_view_t<catalogue_index::device_geometry_2>&) {}

void pointcloud::on_device_geometry_3(const packet_view_t<catalogue_index::device_geometry_3>&) {}

void pointcloud::on_device_geometry_4(const packet_view_t<catalogue_index::device_geometry_4>&) {}

void pointcloud::on_device_geometry_5(const packet_view_t<catalogue_index::device_geometry_5>&) {}

void pointcloud::on_device_geometry_6(const packet_view_t<catalogue_index::device_geometry_6>&) {}

void pointcloud::on_device_geometry_7(const packet_view_t<catalogue_index::device_geometry_7>&) {}

void pointcloud::on_device_geometry_7D(const packet_view_t<catalogue_index::device_geometry_7D>&) {}

void pointcloud::on_device_geometry_7N(const packet_view_t<catalogue_index::device_geometry_7N>&) {}

void pointcloud::on_device_geometry_laser_direction(const packet_view_t<catalogue_index::device_geometry_laser_direction>&) {}

void pointcloud::on_biaxial_geometry(const packet_view_t<catalogue_index::biaxial_geometry>&) {}

} // namespace scanlib
