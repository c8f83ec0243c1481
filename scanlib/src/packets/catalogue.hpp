#pragma once

// The packet catalogue: the 286 packet types the library knows, plus "unknown".
// A type's position in it (its packet_index) keys every per-packet table.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scanlib {

// (id, version) as a packet names its type; 16 bits each in a header word, wider
// only when parsed from text.
struct packet_id {
    std::uint32_t id = 0;
    std::uint32_t version = 0;

    friend constexpr bool operator==(const packet_id&, const packet_id&) = default;
    friend constexpr auto operator<=>(const packet_id&, const packet_id&) = default;
};

using packet_index = int;

struct packet_catalogue_entry {
    std::string_view name;
    std::uint32_t id;
    std::uint32_t version;
};

inline constexpr int packet_type_count = 286;
inline constexpr int packet_catalogue_size = packet_type_count + 1;

inline constexpr std::array<packet_catalogue_entry, packet_catalogue_size> packet_catalogue{{
    {"unknown", 0, 0},
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run) {#name, id, version},
#include "packets/catalogue.def"
}};

// Named indices: catalogue_index::header == 87.
namespace catalogue_index {
enum : packet_index {
    unknown = 0,
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run) name = index,
#include "packets/catalogue.def"
};
} // namespace catalogue_index

// The rows of catalogue.def are numbered 1, 2, ... in order, one per packet type, so
// the position of a row in every table expanded from it is its index.
static_assert([] {
    int expected = 1;
    bool in_order = true;
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    in_order = in_order && index == expected++;
#include "packets/catalogue.def"
    return in_order && expected == packet_catalogue_size;
}());

static_assert(catalogue_index::alert == 15 && catalogue_index::header == 87);
static_assert(catalogue_index::wfm_dg_shp == packet_type_count);

// The most catalogue entries one packet id has: the longest version walk.
inline constexpr std::size_t max_walk_steps = [] {
    std::size_t most = 1;
    for (const packet_catalogue_entry& a : packet_catalogue) {
        std::size_t same_id = 0;
        for (const packet_catalogue_entry& b : packet_catalogue)
            same_id += a.id == b.id ? 1 : 0;
        most = same_id > most ? same_id : most;
    }
    return most;
}();

// The steps a packet is delivered under, newest first, follow from the
// catalogue entry its (id, version) resolves to: that entry under the packet's
// own version, then the entry of every older version of the id down to 0.
// Versions that resolve to the entry just taken are skipped, so that a version
// far above the newest known one (a file's value) does not deliver one packet
// thousands of times; void_data and unknown types end the walk at once.
// versions[0] stands for the packet's own version, which dispatch sets.
struct catalogue_walk {
    std::uint32_t steps = 0;
    std::array<std::uint32_t, max_walk_steps> versions{};
    std::array<packet_index, max_walk_steps> indices{};
};

constexpr catalogue_walk walk_from(packet_index first)
{
    // The versions of an id with several entries run 0, 1, ..., newest
    // without gaps; an id with a single entry has no older entry, as that
    // entry takes every version.
    const std::uint32_t id = packet_catalogue[static_cast<std::size_t>(first)].id;
    const auto entry_of = [id](std::uint32_t version) -> packet_index {
        for (std::size_t i = 1; i < packet_catalogue.size(); ++i)
            if (packet_catalogue[i].id == id && packet_catalogue[i].version == version)
                return static_cast<packet_index>(i);
        return catalogue_index::unknown;
    };
    catalogue_walk walk;
    packet_index index = first;
    std::uint32_t version = packet_catalogue[static_cast<std::size_t>(first)].version;
    for (;;) {
        walk.versions[walk.steps] = version;
        walk.indices[walk.steps] = index;
        ++walk.steps;
        if (index == catalogue_index::void_data || index == catalogue_index::unknown ||
            walk.steps == max_walk_steps || version == 0)
            break;
        const packet_index older = entry_of(version - 1);
        if (older == catalogue_index::unknown)
            break;
        index = older;
        --version;
    }
    return walk;
}

// The catalogue index of a packet id; 0 for an id the catalogue does not list. A
// version above the newest known one maps to the newest known one.
packet_index packet_index_of(const packet_id& id) noexcept;

// The catalogue name of packet_index_of(id): "unknown" for an unknown id.
std::string packet_name_of(const packet_id& id);

} // namespace scanlib
