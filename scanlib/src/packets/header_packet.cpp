/*
 * Moves header packet bodies into and out of header_record: reading copies the three 16-character
 * texts and the id list through a header view, writing stores them back word by word, and an
 * output view starts a new header packet in free buffer space.
 */
#include "packets/header_packet.hpp"

#include <stdexcept>
#include <string>

namespace scanlib {

header_record get_header_record(const header_view& view)
{
    // Checked before anything is copied, so ids, which holds max_ids entries, is never written
    // past its end.
    if (view.size() > header_record::max_ids)
        throw std::range_error("get_header_record: header lists " + std::to_string(view.size()) +
                               " packet ids, more than 254");
    header_record r{};
    for (std::uint64_t j = 0; j < sizeof r.type_id; ++j) {
        r.type_id[j] = view.type_id(j);
        r.build[j] = view.build_id(j);
        r.serial[j] = view.serial(j);
    }
    r.count = view.size();
    for (std::uint64_t i = 0; i < r.count; ++i)
        r.ids[i] = {view.packet_version(i), view.packet_id(i)};
    return r;
}

void put_header_record(std::uint32_t* body, const header_record& r)
{
    for (std::uint64_t j = 0; j < sizeof r.type_id; ++j) {
        header_view::put_type_id(body, j, r.type_id[j]);
        header_view::put_build_id(body, j, r.build[j]);
        header_view::put_serial(body, j, r.serial[j]);
    }
    for (std::uint64_t i = 0; i < r.count; ++i) {
        header_view::put_packet_version(body, i, r.ids[i].version);
        header_view::put_packet_id(body, i, r.ids[i].id);
    }
}

header_record decode_header_packet(const std::uint32_t* body_begin, const std::uint32_t* body_end)
{
    return get_header_record(make_view<header_view>(body_begin, body_end, false));
}

header_output_view make_header_output_view(basic_buffer& buffer)
{
    constexpr packet_id header_id{1, 0};
    const packet_id_codes no_codes;
    // Free space of fewer than two words cannot take even the header words.
    if (buffer.end - buffer.begin < 2)
        throw std::range_error("Missing data for sequence.");
    // No codes are given, so (1, 0) is written in explicit form: word 0 ends in 0xFF, word 1 holds
    // 1 << 16, and the body starts at word 2.
    const packet_header_view header =
        encode_packet_header(header_id, no_codes, buffer.begin, buffer.end);
    return {header, make_view<header_view>(header.body, header.end, false), buffer};
}

} // namespace scanlib
