#pragma once

// Packet bodies for handler tests: a zeroed body sized for a packet type, filled
// through its view's put_<name> writers, the view a handler receives over
// it, and the whole packet (explicit long header) for dispatch.
//
//   std::vector<std::uint32_t> body = test_support::blank<catalogue_index::units>();
//   packet_view_t<catalogue_index::units>::put_range_unit(body.data(), 0.001f);
//   engine.on_units(test_support::view_of<catalogue_index::units>(body));
//   engine.dispatch(...test_support::packet_of<catalogue_index::units>(body)...);

#include "packets/basic_packets.hpp"
#include "packets/views.hpp"

#include <cstdint>
#include <vector>

namespace test_support {

using body_words = std::vector<std::uint32_t>;

// Room for the fixed part and `elements` sequence elements, all zero.
template <scanlib::packet_index I>
body_words blank(std::uint64_t elements = 0)
{
    using view = scanlib::packet_view_t<I>;
    return body_words((view::fixed_bits + elements * view::element_bits + 31) / 32);
}

// The view over the whole body, as dispatch builds it.
template <scanlib::packet_index I>
scanlib::packet_view_t<I> view_of(const body_words& body)
{
    return scanlib::make_view<scanlib::packet_view_t<I>>(body.data(), body.data() + body.size(),
                                                         true);
}

// The packet of type (id, version) with this body.
inline body_words packet_of(std::uint32_t id, std::uint32_t version, const body_words& body)
{
    body_words packet{0xFFFFFFFFu, id << 16 | version};
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

template <scanlib::packet_index I>
body_words packet_of(const body_words& body)
{
    return packet_of(scanlib::packet_catalogue[I].id, scanlib::packet_catalogue[I].version, body);
}

} // namespace test_support
