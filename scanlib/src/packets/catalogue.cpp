#include "packets/catalogue.hpp"

#include <algorithm>
#include <cstddef>

namespace scanlib {
namespace {

// The lookup tables are derived from packet_catalogue at compile time, so the
// catalogue.def list stays the only place that says which (id, version) is where.
//
// Level one picks the id: ids come in a few dense blocks (1..172, 10000.., 50000..,
// ...); a block maps each id in its range to a slot. Level two picks the version:
// a slot names the id's entries ordered by version, so a version above the newest
// known one falls back to the newest.

struct catalogue_key {
    std::uint32_t id;
    std::uint32_t version;
    std::uint16_t index;
};

constexpr auto sorted_entries = [] {
    std::array<catalogue_key, packet_type_count> keys{};
    for (int i = 1; i < packet_catalogue_size; ++i) {
        const auto& e = packet_catalogue[static_cast<std::size_t>(i)];
        keys[static_cast<std::size_t>(i - 1)] = {e.id, e.version, static_cast<std::uint16_t>(i)};
    }
    std::sort(keys.begin(), keys.end(), [](const catalogue_key& a, const catalogue_key& b) {
        return a.id != b.id ? a.id < b.id : a.version < b.version;
    });
    return keys;
}();

// Ids closer than this share a block; the holes become empty slots.
constexpr std::uint32_t max_hole_in_block = 16;

struct id_slot {
    std::uint16_t first; // position of the id's version 0 (or only) entry in sorted_entries
    std::uint16_t count; // number of versions; 0 for an id the catalogue does not list
};

struct id_block {
    std::uint32_t first_id;
    std::uint32_t size;
    std::uint16_t first_slot;
};

struct table_sizes {
    std::size_t blocks = 0;
    std::size_t slots = 0;
};

constexpr table_sizes count_tables()
{
    table_sizes n;
    std::uint32_t block_start = 0;
    for (std::size_t i = 0; i < sorted_entries.size(); ++i) {
        const std::uint32_t id = sorted_entries[i].id;
        if (i == 0 || id - sorted_entries[i - 1].id > max_hole_in_block) {
            if (i != 0)
                n.slots += sorted_entries[i - 1].id - block_start + 1;
            ++n.blocks;
            block_start = id;
        }
    }
    n.slots += sorted_entries.back().id - block_start + 1;
    return n;
}

constexpr table_sizes sizes = count_tables();

struct lookup_tables {
    std::array<id_block, sizes.blocks> blocks{};
    std::array<id_slot, sizes.slots> slots{};
};

constexpr lookup_tables tables = [] {
    lookup_tables t;
    std::size_t block = 0;
    std::size_t slot_base = 0;
    for (std::size_t i = 0; i < sorted_entries.size(); ++i) {
        const catalogue_key& key = sorted_entries[i];
        const bool new_id = i == 0 || key.id != sorted_entries[i - 1].id;
        if (i == 0 || key.id - sorted_entries[i - 1].id > max_hole_in_block) {
            if (i != 0) {
                slot_base += t.blocks[block].size;
                ++block;
            }
            t.blocks[block] = {key.id, 0, static_cast<std::uint16_t>(slot_base)};
        }
        id_block& b = t.blocks[block];
        b.size = key.id - b.first_id + 1;
        id_slot& s = t.slots[slot_base + (key.id - b.first_id)];
        if (new_id)
            s.first = static_cast<std::uint16_t>(i);
        ++s.count;
    }
    return t;
}();

// Versions of an id with several entries run 0, 1, ..., hi without gaps, so the
// version itself is the offset in its slot. An id with a single entry takes every
// version (datagram_separator and void_data carry versions of their own).
constexpr bool versions_are_dense()
{
    for (const id_slot& s : tables.slots) {
        if (s.count < 2)
            continue;
        for (std::uint16_t v = 0; v < s.count; ++v)
            if (sorted_entries[s.first + v].version != v)
                return false;
    }
    return true;
}
static_assert(versions_are_dense(), "catalogue versions of an id must run 0..hi");
static_assert(sizes.blocks <= 8, "ids are expected to fall into a few dense blocks");

} // namespace

packet_index packet_index_of(const packet_id& id) noexcept
{
    for (const id_block& block : tables.blocks) {
        const std::uint32_t offset = id.id - block.first_id; // wraps for ids below the block
        if (offset >= block.size)
            continue;
        const id_slot s = tables.slots[block.first_slot + offset];
        if (s.count == 0)
            return 0;
        const std::uint32_t newest = s.count - 1u;
        const std::uint32_t version = id.version < newest ? id.version : newest;
        return sorted_entries[s.first + version].index;
    }
    return 0;
}

std::string packet_name_of(const packet_id& id)
{
    return std::string(packet_catalogue[static_cast<std::size_t>(packet_index_of(id))].name);
}

} // namespace scanlib
