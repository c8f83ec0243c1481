#pragma once

// The tables of walks that dispatch() calls into, one walk per catalogue entry.
// The table every consumer starts with reaches on_packet and the handlers
// through the virtual table, and with the handlers living in a virtual base,
// every such call goes through a thunk. A class that nothing derives from knows
// at compile time which override each call reaches, so its own table calls them
// directly:
//
//     class my_consumer final : public pointcloud {
//     public:
//         my_consumer() { deliver_directly(*this); }
//         ...
//     };
//
// What a consumer sees does not change: the same calls in the same order.

#include "packets/basic_packets.hpp"
#include "packets/views.hpp"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace scanlib {

template <packet_index I>
packet_view_t<I> basic_packets::checked_view(basic_packets& self, const packet_frame& frame)
{
    using view_type = packet_view_t<I>;
    constexpr bool is_header = I == catalogue_index::header;
    // The header's id list is read (and so marked) by loading the codes.
    const view_type view = make_view<view_type>(frame.body, frame.end, !is_header);
    // A handler reads its fields without looking at the packet's end, so a body
    // cut short of the fixed part is refused here, as a short sequence body is.
    if (frame.end - frame.body < static_cast<std::ptrdiff_t>(view_type::fixed_words))
        throw_missing_data();
    if constexpr (is_header)
        self.id_codes.load(view);
    return view;
}

template <class Consumer>
const basic_packets::deliverer basic_packets::deliverers_for[packet_catalogue_size] = {
    [](basic_packets& self, const packet_frame& frame) {
        Consumer& consumer = consumer_of<Consumer>(self);
        consumer.on_packet(self.current_id, frame);
        const std::uint32_t* body = frame.body;
        const std::uint32_t* packet_end = frame.end;
        consumer.on_unknown(frame.id, frame.version, body, packet_end);
    },
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    [](basic_packets& self, const packet_frame& frame) {                                       \
        Consumer& consumer = consumer_of<Consumer>(self);                                      \
        consumer.on_packet(self.current_id, frame);                                            \
        consumer.on_##name(checked_view<index>(self, frame));                                  \
    },
#include "packets/catalogue.def"
};

template <class Consumer, packet_index I, bool First>
bool basic_packets::deliver_step(const packet_frame& frame, std::uint32_t version)
{
    // dispatch has set the first step's id.
    if constexpr (!First)
        current_id = {frame.id, version};
    if constexpr (I == catalogue_index::void_data)
        more_versions = false;
    if (wanted[static_cast<std::size_t>(I)])
        deliverers_for<Consumer>[I](*this, frame);
    return more_versions;
}

template <class Consumer, packet_index First>
void basic_packets::walk(basic_packets& self, const packet_frame& frame)
{
    static constexpr catalogue_walk steps = walk_from(First);
    // Each step after the first is an older version of the packet's own type.
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        (... && self.deliver_step<Consumer, steps.indices[K], K == 0>(frame, steps.versions[K]));
    }(std::make_index_sequence<steps.steps>{});
}

template <class Consumer>
const basic_packets::walker basic_packets::walkers_for[packet_catalogue_size] = {
    &walk<Consumer, catalogue_index::unknown>,
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    &walk<Consumer, index>,
#include "packets/catalogue.def"
};

template <class Consumer>
void basic_packets::deliver_directly(Consumer& consumer) noexcept
{
    // Another class deriving from Consumer could override what is called here.
    static_assert(std::is_final_v<Consumer>);
    static_assert(std::is_base_of_v<basic_packets, Consumer>);
    delivery_.table = walkers_for<Consumer>;
    delivery_.consumer = &consumer;
}

} // namespace scanlib
