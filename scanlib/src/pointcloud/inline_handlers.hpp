#pragma once

// The engine's handlers that are inline, beside the views they read, which the
// engine's own header leaves out. Included where a call of them can be inlined:
// by the source that instantiates a final consumer's direct dispatch
// (packets/direct_dispatch.hpp), whose walk of a packet then calls them without a
// call, by the common packets' way (pointcloud/common_packets.hpp), and by
// pointcloud.cpp, which emits the engine's virtual table.
//
// The common packets' way runs the shot's version steps without setting
// current_id before each and without testing more_versions after each: these
// handlers must keep to reading their view and storing into the shot.

#include "packets/views.hpp"
#include "pointcloud/pointcloud.hpp"

namespace scanlib {

inline void pointcloud::on_laser_shot_1angle(
    const packet_view_t<catalogue_index::laser_shot_1angle>& view)
{
    shot.line_count = view.line_count();
}

inline void pointcloud::on_laser_shot_2angles(
    const packet_view_t<catalogue_index::laser_shot_2angles>& view)
{
    shot.frame_count = view.frame_count();
}

} // namespace scanlib
