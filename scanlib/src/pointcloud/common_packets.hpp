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
// handlers, in the same order, with the same views and the current_id each
// step's work can see (unless the consumer declares that it reads none of
// that state, below). The engine's handlers of these packets, which the consumer does not
// override, run as their shot's work (pointcloud/shot_work.hpp) with the
// consumer as its reporter, so that its on_target is called directly. It
// takes a packet only when all those tests are known to pass: the header
// kind's code names the type exactly, the body holds the fixed part of
// every step, the type is wanted, and on_packet has nothing to do (no checksum
// run is open). Everything else, failures included, is left to dispatch.

#include "pointcloud/pointcloud.hpp"

#include "packets/views.hpp"
#include "pointcloud/inline_handlers.hpp"
#include "pointcloud/shot_work.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace scanlib {

// A consumer may declare `static constexpr bool reads_dispatch_state = false`:
// nothing it runs reads current_id or more_versions. The shot work run here
// reads neither, so for such a consumer this way leaves them (and the flag of
// a packed packet's emissions) as they were and only counts the packet; the
// next packet of the general way sets all of them afresh.
template <class Consumer>
concept ignores_dispatch_state = requires { requires !Consumer::reads_dispatch_state; };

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
    // The engine's own handlers of the packets taken here, run as its shot's work.
    static_assert(std::is_same_v<decltype(&Consumer::on_echo), decltype(&pointcloud::on_echo)>);
    static_assert(
        std::is_same_v<decltype(&Consumer::on_laser_shot), decltype(&pointcloud::on_laser_shot)>);
    static_assert(std::is_same_v<decltype(&Consumer::on_laser_shot_1angle),
                                 decltype(&pointcloud::on_laser_shot_1angle)>);
    static_assert(std::is_same_v<decltype(&Consumer::on_laser_shot_2angles),
                                 decltype(&pointcloud::on_laser_shot_2angles)>);
    using namespace catalogue_index;
    // The packet parts' members are reached through `self`: in a final class
    // their virtual base lies at a fixed offset, which `this` does not know.
    const std::uint32_t* const body = begin + 1;
    // Whether the body holds the fixed part of `words` words. Compared as
    // addresses, the body's start moved by a constant against its end: the
    // count of body words would take a copy and a subtraction for every
    // packet. (As pointers, body + words could lie past the buffer.)
    const auto holds = [body, end](std::size_t words) {
        return reinterpret_cast<std::uintptr_t>(body) + words * sizeof *body <=
               reinterpret_cast<std::uintptr_t>(end);
    };
    // current_id written as one 64-bit word (id first, little-endian): one
    // store of an immediate. Assigned as a packet_id, even through bit_cast,
    // the pair is first loaded from memory as a constant, then stored.
    static_assert(std::endian::native == std::endian::little &&
                  std::is_trivially_copyable_v<packet_id> &&
                  sizeof(packet_id) == sizeof(std::uint64_t) && offsetof(packet_id, id) == 0);
    // (Captured by default: a consumer that ignores the state uses nothing.)
    const auto set_current_id = [&](std::uint32_t id, std::uint32_t version) {
        if constexpr (!ignores_dispatch_state<Consumer>) {
            const std::uint64_t word = id | std::uint64_t{version} << 32;
            std::memcpy(static_cast<void*>(&self.current_id), &word, sizeof word);
        }
    };
    // What dispatch does first for every packet.
    const auto begin_delivery = [&self] {
        if constexpr (ignores_dispatch_state<Consumer>) {
            ++self.packet_count;
        } else {
            self.count_packet();
            self.more_versions = true;
        }
    };
    switch (self.id_codes.exact_index_by_kind[*begin & 0xFFu]) {
    case echo: {
        using view = packet_view_t<echo>;
        if (!holds(view::fixed_words) || crc_runs_opened || !self.wanted[echo])
            return false;
        begin_delivery();
        set_current_id(42, 0);
        // pointcloud::on_echo, reporting to the consumer.
        add_echo(self, make_view<view>(body, end, true));
        return true;
    }
    case laser_shot_2angles: {
        // Versions 2, 1 and 0 in turn: frame count, line count, then the shot.
        using view_2 = packet_view_t<laser_shot_2angles>;
        using view_1 = packet_view_t<laser_shot_1angle>;
        using view_0 = packet_view_t<laser_shot>;
        static_assert(view_2::fixed_words >= view_1::fixed_words &&
                      view_1::fixed_words >= view_0::fixed_words);
        if (!holds(view_2::fixed_words) || crc_runs_opened || !self.wanted[laser_shot_2angles] ||
            !self.wanted[laser_shot_1angle] || !self.wanted[laser_shot])
            return false;
        begin_delivery();
        // The steps of versions 2 and 1 are the engine's inline handlers
        // (asserted above), which only keep a count of the shot: they read
        // neither current_id nor more_versions, call nothing and clear
        // nothing, so every step runs and only the last step's id can be seen,
        // by the shot's work and what it reports. Set for each step, the ids
        // of the first two stay in memory: the compiler cannot tell that the
        // body words read in between are not current_id.
        set_current_id(10, 0);
        self.on_laser_shot_2angles(make_view<view_2>(body, end, true));
        self.on_laser_shot_1angle(make_view<view_1>(body, end, true));
        // pointcloud::on_laser_shot, reporting to the consumer.
        start_shot(self, make_view<view_0>(body, end, true).counter());
        return true;
    }
    default:
        return false;
    }
}

template <class Consumer>
[[gnu::always_inline]] inline std::size_t pointcloud::common_packet_words(const Consumer& self,
                                                                         std::uint32_t first)
{
    using namespace catalogue_index;
    switch (self.id_codes.exact_index_by_kind[first & 0xFFu]) {
    case echo:
        return 1 + packet_view_t<echo>::fixed_words;
    case laser_shot_2angles:
        return 1 + packet_view_t<laser_shot_2angles>::fixed_words;
    default:
        return 0;
    }
}

} // namespace scanlib
