#pragma once

// The engine's handlers that are inline, beside the views they read, which the
// engine's own header leaves out. Included where a call of them can be inlined:
// by the source that instantiates a final consumer's direct dispatch
// (packets/direct_dispatch.hpp), whose walk of a packet then calls them without a
// call, by the common packets' way (pointcloud/common_packets.hpp), and by
// pointcloud.cpp, which emits the engine's virtual table.

#include "packets/views.hpp"
#include "pointcloud/pointcloud.hpp"
#include "pointcloud/shot_work.hpp"

#include <type_traits>

namespace scanlib {

template <pointcloud::way W, packet_index I, class Reporter>
[[gnu::always_inline]] inline void pointcloud::common_step(Reporter& reporter,
                                                           const packet_view_t<I>& view)
{
    using namespace catalogue_index;
    // The common packets' way runs these steps in place of the handlers, so a
    // consumer that takes it must keep the handlers as the engine has them.
    // No step clears more_versions: the way runs every step of a walk, as
    // dispatch does.
    if constexpr (I == echo) {
        static_assert(std::is_same_v<decltype(&Reporter::on_echo), decltype(&pointcloud::on_echo)>);
        add_echo<W>(reporter, view);
    } else if constexpr (I == laser_shot) {
        static_assert(std::is_same_v<decltype(&Reporter::on_laser_shot),
                                     decltype(&pointcloud::on_laser_shot)>);
        start_shot<W>(reporter, view.counter());
    } else if constexpr (I == laser_shot_1angle) {
        static_assert(std::is_same_v<decltype(&Reporter::on_laser_shot_1angle),
                                     decltype(&pointcloud::on_laser_shot_1angle)>);
        shot.line_count = view.line_count();
    } else if constexpr (I == laser_shot_2angles) {
        static_assert(std::is_same_v<decltype(&Reporter::on_laser_shot_2angles),
                                     decltype(&pointcloud::on_laser_shot_2angles)>);
        shot.frame_count = view.frame_count();
    } else {
        static_assert(I == echo, "a step of a common packet's walk without a common_step");
    }
}

inline void pointcloud::on_laser_shot_1angle(
    const packet_view_t<catalogue_index::laser_shot_1angle>& view)
{
    common_step<way::general, catalogue_index::laser_shot_1angle>(*this, view);
}

inline void pointcloud::on_laser_shot_2angles(
    const packet_view_t<catalogue_index::laser_shot_2angles>& view)
{
    common_step<way::general, catalogue_index::laser_shot_2angles>(*this, view);
}

} // namespace scanlib
