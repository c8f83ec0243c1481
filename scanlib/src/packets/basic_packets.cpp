#include "packets/basic_packets.hpp"

#include "packets/direct_dispatch.hpp"

#include <stdexcept>

namespace scanlib {

basic_packets::basic_packets() : wanted(all_packets) {}

basic_packets::~basic_packets() = default;

void basic_packets::on_packet(const packet_id&, const packet_frame&) {}

#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    void basic_packets::on_##name(const layout##_view&) {}
#include "packets/catalogue.def"

void basic_packets::on_unknown(std::uint32_t, std::uint32_t, const std::uint32_t*&,
                               const std::uint32_t*&)
{
}

void basic_packets::find_walk(version_walk& walk, const packet_id& id) noexcept
{
    walk.key = key_of(id);
    walk.steps = 0;
    // Newest first: a consumer that only handles an older revision of a type still
    // receives newer packets of it. Versions that resolve to the entry just taken
    // are skipped: a version far above the newest known one (a file's value) must
    // not deliver one packet thousands of times.
    std::uint32_t version = id.version;
    packet_index index = packet_index_of(id);
    for (;;) {
        walk.versions[walk.steps] = version;
        walk.indices[walk.steps] = static_cast<std::uint16_t>(index);
        ++walk.steps;
        // void_data ends every walk; every version of an unknown id is unknown.
        if (index == catalogue_index::void_data || index == catalogue_index::unknown ||
            walk.steps == max_walk_steps)
            break;
        const std::uint32_t entry_version = packet_catalogue[static_cast<std::size_t>(index)].version;
        const std::uint32_t newest_here = entry_version < version ? entry_version : version;
        if (newest_here == 0)
            break;
        const packet_index older = packet_index_of({id.id, newest_here - 1});
        if (older == index)
            break; // an entry that takes every version of its id
        version = newest_here - 1;
        index = older;
    }
}

// Out of line, so that a delivery saves no registers for a failure it rarely has.
[[gnu::noinline]] void basic_packets::throw_missing_data()
{
    throw std::range_error("Missing data for sequence.");
}

const basic_packets::deliverer* const basic_packets::virtual_deliverers =
    deliverers_for<basic_packets>;

} // namespace scanlib
