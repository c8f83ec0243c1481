/*
 * Builds a stream's one-byte code table from header id lists and writes packet header words: load
 * fills by_code and code_of through enter, then resolves exact_index_by_kind, and
 * encode_packet_header picks a header form from code_of.
 */
#include "packets/packet_header.hpp"

#include "packets/views.hpp"

namespace scanlib {
namespace {

constexpr std::uint32_t explicit_kind = 0xFF;
constexpr std::uint32_t void_data_kind = 0xFE;
constexpr std::uint32_t crc32_check_kind = 0xFD;
// A start escape is this base with the header kind in its low byte.
constexpr std::uint32_t start_escape_base = 0xFFFFFF00u;

constexpr packet_id void_data_id{65535, 65535};
constexpr packet_id crc32_check_id{50, 0};

// Codes 253 and 254 are entered from a list but never written: their kinds
// belong to crc32_check and void_data.
constexpr std::uint8_t last_written_code = 0xFC;
constexpr std::size_t max_codes = 254;

// Every cursor of a header stands at the packet's first word.
void set_header(packet_header_view& h, const std::uint32_t* begin,
                const std::uint32_t* end) noexcept
{
    h.start_escape = h.version_field = h.id_field = {begin, 0};
    h.body = begin;
    h.end = end;
}

} // namespace

void packet_id_codes::load(const header_view& view)
{
    for (std::uint64_t i = 0; i < view.size(); ++i)
        enter(i, std::uint32_t{view.packet_id(i)} << 16 | view.packet_version(i));
    exact_index_by_kind.fill(catalogue_index::unknown);
    // by_code may be shorter than 252 entries, and codes 253 and 254 are never written, so those
    // kinds stay unknown.
    for (std::size_t code = 1; code <= by_code.size() && code <= last_written_code; ++code) {
        const packet_id& id = by_code[code - 1];
        const packet_index index = packet_index_of(id);
        // A version above the newest known one resolves to the newest entry; this check leaves
        // such a code unknown instead of naming an entry of another version.
        if (packet_catalogue[static_cast<std::size_t>(index)].id == id.id &&
            packet_catalogue[static_cast<std::size_t>(index)].version == id.version)
            exact_index_by_kind[code] = index;
    }
}

void packet_id_codes::enter(std::uint64_t position, std::uint32_t entry)
{
    const packet_id key{entry >> 16, entry & 0xFFFFu};
    auto code = static_cast<std::uint8_t>(position + 1);
    // Entry 256 of a list wraps to code 0: it keeps the id's existing code, else takes the code
    // after the highest used while fewer than 254 exist, else is dropped.
    if (code == 0) {
        if (const auto known = code_of.find(key); known != code_of.end())
            code = known->second;
        else if (by_code.size() < max_codes)
            code = static_cast<std::uint8_t>(by_code.size() + 1);
        else
            return;
    }
    if (code == 0xFF)
        return;
    if (by_code.size() < code)
        by_code.resize(code);
    by_code[code - 1u] = key;
    code_of[key] = code;
}

packet_header_view encode_packet_header(const packet_id& id, const packet_id_codes& codes,
                                        std::uint32_t* begin, std::uint32_t* end) noexcept
{
    packet_header_view h;
    set_header(h, begin, end);
    h.body = begin + 1;
    // The fixed kinds are tried first, so void_data and crc32_check never take a code even when a
    // list names them.
    if (id == void_data_id) {
        begin[0] = start_escape_base | void_data_kind;
        return h;
    }
    if (id == crc32_check_id) {
        begin[0] = start_escape_base | crc32_check_kind;
        return h;
    }
    if (const auto coded = codes.code_of.find(id);
        coded != codes.code_of.end() && coded->second <= last_written_code) {
        begin[0] = start_escape_base | coded->second;
        return h;
    }
    begin[0] = start_escape_base | explicit_kind;
    // Only the low 16 bits of id and version are kept, so (1, 0) becomes 0x00010000.
    begin[1] = (id.id & 0xFFFFu) << 16 | (id.version & 0xFFFFu);
    h.body = begin + 2;
    return h;
}

} // namespace scanlib
