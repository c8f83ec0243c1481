#pragma once

// Header packets (id 1, version 0): three 16-byte texts, then the stream's
// packet-id list, which defines the one-byte header codes of the packets after it.

#include "basic_buffer.hpp"
#include "packets/packet_header.hpp"
#include "packets/views.hpp"

#include <array>
#include <cstdint>

namespace scanlib {

struct header_record {
    static constexpr std::size_t max_ids = 254;

    struct entry {
        std::uint16_t version;
        std::uint16_t id;
    };

    char type_id[16]; // body bytes 0-15, NUL-padded
    char build[16];   // bytes 16-31
    char serial[16];  // bytes 32-47
    std::uint64_t count;
    std::array<entry, max_ids> ids;
};

// Copies the texts and the id list, marking the list as read. A list longer than
// a record holds raises std::range_error.
header_record get_header_record(const header_view& view);

// Writes the record as a header body from `body` on: the three texts in words 0-11,
// then one word per listed id, (id << 16) | version. The caller provides 12 +
// r.count words.
void put_header_record(std::uint32_t* body, const header_record& r);

// The record of a header body [body_begin, body_end), header words excluded. A body
// shorter than the 12 text words raises std::range_error "Missing data for sequence.".
header_record decode_header_packet(const std::uint32_t* body_begin, const std::uint32_t* body_end);

// A header packet being written into free space: its explicit header words, then
// the view through which the caller fills the texts and the id list.
struct header_output_view {
    packet_header_view header;
    header_view body;
    basic_buffer& buffer;
};

// Writes the explicit header of (1, 0) at the start of `buffer` ([begin, end) is
// free space) and lays a header view over the rest, its id list as long as the
// rest allows. Fewer than 12 words after the header words raise std::range_error
// "Missing data for sequence.".
header_output_view make_header_output_view(basic_buffer& buffer);

} // namespace scanlib
