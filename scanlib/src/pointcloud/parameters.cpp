// The "pointcloud" parameter set.

#include "pointcloud/pointcloud.hpp"

#include "pointcloud/pointcloud_state.hpp"

namespace scanlib {

void pointcloud::on_rxp_parameters(const packet_view_t<catalogue_index::rxp_parameters>&) {}

void pointcloud::save_parameters(std::ostream&) {}

void pointcloud::apply_parameters() {}

} // namespace scanlib
