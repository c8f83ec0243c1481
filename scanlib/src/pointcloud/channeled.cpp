// A whole multi-channel shot in one packet.

#include "pointcloud/pointcloud.hpp"

#include "pointcloud/pointcloud_state.hpp"

namespace scanlib {

void pointcloud::on_channeled_shot_echoes(const packet_view_t<catalogue_index::channeled_shot_echoes>&) {}

} // namespace scanlib
