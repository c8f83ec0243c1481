#pragma once

// The packet view types as the consumer interface names them, declared without
// their definitions: a handler takes `const <layout>_view&`, and only the sources
// that read packet fields include views.hpp, whose expansion of the layout table
// is costly to compile.

#include "packets/catalogue.hpp"

namespace scanlib {

// The view type a typed handler of catalogue index I receives.
template <packet_index I>
struct packet_view_of;

template <packet_index I>
using packet_view_t = typename packet_view_of<I>::type;

// A layout used by several packet types is declared once per type; the
// declarations agree.
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    struct layout##_view;                                                                      \
    template <>                                                                                \
    struct packet_view_of<index> {                                                             \
        using type = layout##_view;                                                            \
    };
#include "packets/catalogue.def"

} // namespace scanlib
