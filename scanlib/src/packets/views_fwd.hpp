#pragma once

// The packet view types as the consumer interface names them, declared without
// their definitions: a handler takes `const packet_view_t<I>&`, and only the
// sources that read packet fields include views.hpp, whose expansion of the
// layout table is costly to compile.

#include "packets/catalogue.hpp"

namespace scanlib {

// The view type a typed handler of catalogue index I receives: the type's own
// view when field_names.def gives it names of its own, else its layout's view.
template <packet_index I>
struct packet_view_of;

template <packet_index I>
using packet_view_t = typename packet_view_of<I>::type;

#define SCANLIB_TYPE_NAMES(packet, layout) struct packet##_packet_view;
#include "packets/field_names.def"

namespace view_detail {

template <packet_index I>
struct own_view {};

#define SCANLIB_TYPE_NAMES(packet, layout)                                                     \
    template <>                                                                                \
    struct own_view<catalogue_index::packet> {                                                 \
        using type = packet##_packet_view;                                                     \
    };
#define SCANLIB_SAME_NAMES(packet, named_packet)                                               \
    template <>                                                                                \
    struct own_view<catalogue_index::packet> : own_view<catalogue_index::named_packet> {};
#include "packets/field_names.def"

template <packet_index I, class Layout_view>
struct view_of {
    using type = Layout_view;
};
template <packet_index I, class Layout_view>
    requires requires { typename own_view<I>::type; }
struct view_of<I, Layout_view> {
    using type = typename own_view<I>::type;
};

} // namespace view_detail

// A layout used by several packet types is declared once per type; the
// declarations agree.
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    struct layout##_view;                                                                      \
    template <>                                                                                \
    struct packet_view_of<index> : view_detail::view_of<index, layout##_view> {};
#include "packets/catalogue.def"

} // namespace scanlib
