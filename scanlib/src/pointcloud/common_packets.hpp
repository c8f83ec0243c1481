#pragma once

// A scan is mostly shots and their echoes, written under one-word headers. A
// final consumer of the engine can take those packets past the general
// dispatch, which builds a frame, looks the type up, and then, for every step
// of the version walk, tests whether the type is wanted, asks on_packet and
// checks the body's length:
//
//     if (!consumer.deliver_common(consumer, begin, end))
//         consumer.dispatch(begin, end);
//
// deliver_common hands the consumer exactly what dispatch would: the same
// handlers, in the same order, with the same views, current_id set for each
// step. It takes a packet only when all those tests are known to pass: the
// header kind's code names the type exactly, the body holds the fixed part of
// every step, the type is wanted, and on_packet has nothing to do (no checksum
// run is open). Everything else, failures included, is left to dispatch.

#include "pointcloud/pointcloud.hpp"

#include "packets/views.hpp"
#include "pointcloud/inline_handlers.hpp"

#include <cstdint>
#include <type_traits>

namespace scanlib {

// Inlined into the pass's loop, whatever its size: as a call it costs a
// packet its prologue, its epilogue and the reloads of what the loop holds.
template <class Consumer>
[[gnu::always_inline]] inline bool pointcloud::deliver_common(Consumer& self,
                                                              const std::uint32_t* begin,
                                                              const std::uint32_t* end)
{
    static_assert(std::is_final_v<Consumer> && std::is_base_of_v<pointcloud, Consumer>);
    // The engine's own on_packet, which has nothing to do while no checksum run
    // is open: a consumer with one of its own takes dispatch.
    static_assert(std::is_same_v<decltype(&Consumer::on_packet), decltype(&pointcloud::on_packet)>);
    using namespace catalogue_index;
    const std::uint32_t* const body = begin + 1;
    const auto body_words = end - body;
    switch (id_codes.exact_index_by_kind[*begin & 0xFFu]) {
    case echo: {
        using view = packet_view_t<echo>;
        if (body_words < static_cast<std::ptrdiff_t>(view::fixed_words) || crc_runs_opened ||
            !wanted[echo])
            return false;
        count_packet();
        more_versions = true;
        current_id = {42, 0};
        self.on_echo(make_view<view>(body, end, true));
        return true;
    }
    case laser_shot_2angles: {
        // Versions 2, 1 and 0 in turn: frame count, line count, then the shot.
        using view_2 = packet_view_t<laser_shot_2angles>;
        using view_1 = packet_view_t<laser_shot_1angle>;
        using view_0 = packet_view_t<laser_shot>;
        static_assert(view_2::fixed_words >= view_1::fixed_words &&
                      view_1::fixed_words >= view_0::fixed_words);
        if (body_words < static_cast<std::ptrdiff_t>(view_2::fixed_words) || crc_runs_opened ||
            !wanted[laser_shot_2angles] || !wanted[laser_shot_1angle] || !wanted[laser_shot])
            return false;
        count_packet();
        more_versions = true;
        current_id = {10, 2};
        self.on_laser_shot_2angles(make_view<view_2>(body, end, true));
        if (!more_versions)
            return true;
        current_id = {10, 1};
        self.on_laser_shot_1angle(make_view<view_1>(body, end, true));
        if (!more_versions)
            return true;
        current_id = {10, 0};
        self.on_laser_shot(make_view<view_0>(body, end, true));
        return true;
    }
    default:
        return false;
    }
}

} // namespace scanlib
