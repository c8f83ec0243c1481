#pragma once

// A scan is mostly shots and their echoes, written under one-word headers. A
// final consumer of the engine can take those packets past the general
// dispatch, which builds a frame, looks the type up, and then, for every step
// of the version walk, tests whether the type is wanted, asks on_packet and
// checks the body's length:
//
//     if (!consumer.deliver_common(consumer, begin, end,
//                                  pointcloud::find_common_packet(consumer, *begin)))
//         consumer.dispatch(begin, end);
//
// deliver_common hands the consumer exactly what dispatch would: the steps of
// the type's version walk, in the same order, each the engine's common_step
// (which is also what the engine's handler of that step runs), with the same
// views and the current_id each step's work can see (unless the consumer
// reads no details, pointcloud.hpp's consumer_reads). The steps report to the
// consumer itself, so that its on_target is called directly. It takes a packet
// only when all those tests are known to pass: the header kind's code names
// the type exactly, the body holds the fixed part of every step, every step is
// wanted, and on_packet has nothing to do (no checksum run is open); while
// plain_way holds, the last two are known without a test. Everything else,
// failures included, is left to dispatch.

#include "pointcloud/pointcloud.hpp"

#include "packets/catalogue.hpp"
#include "packets/views.hpp"
#include "pointcloud/inline_handlers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace scanlib {

// f(std::integral_constant<packet_index, T>{}) for the common packet type T
// that `type` is, and its result; false for any other type.
template <class F>
[[gnu::always_inline]] inline bool with_common_type(packet_index type, F&& f)
{
    constexpr auto& types = pointcloud::common_packet_types;
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
        return (... || (type == types[K] && f(std::integral_constant<packet_index, types[K]>{})));
    }(std::make_index_sequence<types.size()>{});
}

// The body words that every step of a packet of type T reads: the most fixed
// words of the steps' views.
template <packet_index T>
inline constexpr std::size_t walk_fixed_words = [] {
    constexpr catalogue_walk walk = walk_from(T);
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
        return std::max({packet_view_t<walk.indices[K]>::fixed_words...});
    }(std::make_index_sequence<walk.steps>{});
}();

template <class Consumer>
[[gnu::always_inline]] inline pointcloud::common_packet pointcloud::find_common_packet(
    const Consumer& self, std::uint32_t first)
{
    common_packet found;
    with_common_type(self.id_codes.exact_index_by_kind[first & 0xFFu], [&](auto type) {
        found = {type(), 1 + walk_fixed_words<type()>};
        return true;
    });
    return found;
}

// Inlined into the pass's loop, whatever its size: as a call it costs a
// packet its prologue, its epilogue and the reloads of what the loop holds.
template <class Consumer>
[[gnu::always_inline]] inline bool pointcloud::deliver_common(Consumer& self,
                                                              const std::uint32_t* begin,
                                                              const std::uint32_t* end,
                                                              common_packet found)
{
    static_assert(std::is_final_v<Consumer> && std::is_base_of_v<pointcloud, Consumer>);
    // The engine's own on_packet, which has nothing to do while no checksum run
    // is open: a consumer with one of its own takes dispatch.
    static_assert(std::is_same_v<decltype(&Consumer::on_packet), decltype(&pointcloud::on_packet)>);
    // The consumer's constant, which this way reads, is what it handed to the
    // engine, which the general way reads.
    assert(self.reads == self.pointcloud::reads);
    return with_common_type(found.type, [&](auto type) {
        return deliver_walk<type()>(self, begin + 1, end);
    });
}

template <packet_index Type, class Consumer>
[[gnu::always_inline]] inline bool pointcloud::deliver_walk(Consumer& self,
                                                            const std::uint32_t* body,
                                                            const std::uint32_t* end)
{
    // Whether the body holds the fixed part of every step. Compared as
    // addresses, the body's start moved by a constant against its end: the
    // count of body words would take a copy and a subtraction for every
    // packet. (As pointers, body + words could lie past the buffer.)
    if (reinterpret_cast<std::uintptr_t>(body) + walk_fixed_words<Type> * sizeof *body >
        reinterpret_cast<std::uintptr_t>(end))
        return false;
    if (flow.plain_way) [[likely]] {
        take_walk<way::plain, Type>(self, body, end);
        return true;
    }
    return deliver_walk_generally<Type>(self, body, end);
}

template <packet_index Type, class Consumer>
bool pointcloud::deliver_walk_generally(Consumer& self, const std::uint32_t* body,
                                        const std::uint32_t* end)
{
    if (checksums.runs_opened || !walk_wanted<Type>())
        return false;
    take_walk<way::general, Type>(self, body, end);
    return true;
}

template <pointcloud::way W, packet_index Type, class Consumer>
[[gnu::always_inline]] inline void pointcloud::take_walk(Consumer& self, const std::uint32_t* body,
                                                         const std::uint32_t* end)
{
    // The packet parts' members are reached through `self`: in a final class
    // their virtual base lies at a fixed offset, which `this` does not know.
    static constexpr catalogue_walk walk = walk_from(Type);
    // current_id written as one 64-bit word (id first, little-endian): one
    // store of an immediate. Assigned as a packet_id, even through bit_cast,
    // the pair is first loaded from memory as a constant, then stored. A
    // common type's code names its catalogue entry exactly, so every step's
    // (id, version) is its entry's.
    static_assert(std::endian::native == std::endian::little &&
                  std::is_trivially_copyable_v<packet_id> &&
                  sizeof(packet_id) == sizeof(std::uint64_t) && offsetof(packet_id, id) == 0);
    const auto set_current_id = [&self](packet_index step) {
        const packet_catalogue_entry& entry = packet_catalogue[static_cast<std::size_t>(step)];
        const std::uint64_t word = entry.id | std::uint64_t{entry.version} << 32;
        std::memcpy(static_cast<void*>(&self.current_id), &word, sizeof word);
    };
    // What dispatch does first for every packet. The steps themselves read
    // neither current_id nor more_versions, so for a consumer that reads no
    // details this way leaves them (and the flag of a packed packet's
    // emissions) as they were and only counts the packet; the next packet of
    // the general way sets all of them afresh.
    const bool details = self.reads.details;
    if (details) {
        self.count_packet();
        self.more_versions = true;
    } else {
        ++self.packet_count;
    }
    // Every step, as dispatch's walk delivers it.
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (..., ((details ? set_current_id(walk.indices[K]) : void()),
               common_step<W, walk.indices[K]>(
                   self, make_view<packet_view_t<walk.indices[K]>>(body, end, true))));
    }(std::make_index_sequence<walk.steps>{});
}

} // namespace scanlib
