// The default report of a target: one line of comma-separated text.

#include "pointcloud/pointcloud.hpp"

#include "pointcloud/pointcloud_state.hpp"

namespace scanlib {

void pointcloud::on_target(echo_kind) {}

} // namespace scanlib
