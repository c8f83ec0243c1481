#pragma once

// The packet catalogue: the 286 packet types the library knows, plus "unknown".
// A type's position in it (its packet_index) keys every per-packet table.

#include <array>
#include <compare>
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

// The catalogue index of a packet id; 0 for an id the catalogue does not list. A
// version above the newest known one maps to the newest known one.
packet_index packet_index_of(const packet_id& id) noexcept;

// The catalogue name of packet_index_of(id): "unknown" for an unknown id.
std::string packet_name_of(const packet_id& id);

} // namespace scanlib
