#include "packets/basic_packets.hpp"

#include "packets/direct_dispatch.hpp"

#include <stdexcept>

namespace scanlib {

basic_packets::basic_packets() : wanted(all_packets) {}

basic_packets::~basic_packets() = default;

void basic_packets::on_packet(const packet_id&, const packet_frame&) {}

#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    void basic_packets::on_##name(const packet_view_t<index>&) {}
#include "packets/catalogue.def"

void basic_packets::on_unknown(std::uint32_t, std::uint32_t, const std::uint32_t*&,
                               const std::uint32_t*&)
{
}

// Out of line, so that a delivery saves no registers for a failure it rarely has.
[[gnu::noinline]] void basic_packets::throw_missing_data()
{
    throw std::range_error("Missing data for sequence.");
}

const basic_packets::walker* const basic_packets::virtual_walkers =
    walkers_for<basic_packets>;

} // namespace scanlib
