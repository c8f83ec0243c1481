#pragma once

// Packet header words and the one-byte id codes of a packet stream.
//
// Word 0 of a packet is its start escape; its low byte, the header kind, says how
// the packet names its packet_id:
//   0xFF  explicit: word 1 holds (id << 16) | version; the body starts at word 2
//   0xFE  void_data (65535, 65535); body at word 1
//   0xFD  crc32_check (50, 0); body at word 1
//   c     1..0xFC: code c of the stream's header packet id list; body at word 1

#include "packets/catalogue.hpp"
#include "packets/view_support.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace scanlib {

struct header_view;

// The header words of a packet. The cursors all stand at the packet's first word;
// the field positions are constants of the header layout.
struct packet_header_view {
    static constexpr std::uint32_t kind_bit = 0;     // 8 bits
    static constexpr std::uint32_t version_bit = 32; // 16 bits
    static constexpr std::uint32_t id_bit = 48;      // 16 bits

    field_cursor start_escape;
    field_cursor version_field;
    field_cursor id_field;
    const std::uint32_t* body = nullptr; // first body word
    const std::uint32_t* end = nullptr;  // one past the packet's last word
};

// A decoded header: the packet's own id and version and its header view.
struct packet_frame : packet_header_view {
    std::uint32_t id = 0;
    std::uint32_t version = 0;

    packet_id packet() const noexcept { return {id, version}; }
};

// The one-byte header codes of one packet stream, as its header packets define
// them. Codes run from 1 to 254; entry c - 1 of by_code holds the packet id of
// code c (entries made by growth and never assigned hold (0, 0)); code_of gives
// the code under which a packet id is written.
class packet_id_codes {
public:
    std::vector<packet_id> by_code;
    std::map<packet_id, std::uint8_t> code_of;
    // By header kind (a packet's first word's low byte): the catalogue entry
    // whose (id, version) the kind's code names exactly, else unknown (also
    // for every kind that is no code). A consumer that delivers its most
    // frequent types itself finds them with one load.
    std::array<packet_index, 256> exact_index_by_kind{};

    // Enters the id list of a header packet, marking its elements as read. The
    // entry at position p (from 1) gets code p modulo 256; position 255, 511, ...
    // gets none, and positions 256, 512, ... keep the id's earlier code or take the
    // next free one. Later lists overwrite the codes of the positions they list and
    // leave the others.
    void load(const header_view& view);

private:
    void enter(std::uint64_t position, std::uint32_t entry);
};

// Decodes the header of the packet [begin, end); reads no word at or beyond end.
// An unknown code c decodes to (0, c). A packet too short for its header (an
// explicit start escape alone, or no word at all) decodes to (0, 0) with an empty
// body.
// Inline: it runs once per packet, and a frame returned through a call costs more
// than decoding it.
inline packet_frame decode_packet_header(const std::uint32_t* begin, const std::uint32_t* end,
                                         const packet_id_codes& codes) noexcept
{
    // The frame is built once, from the values worked out here: filled in field by
    // field it is first cleared, then written again.
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    const std::uint32_t* body = begin;
    if (end - begin >= 1) {
        const std::uint32_t kind = begin[0] & 0xFFu;
        body = begin + 1;
        // Kinds 0xFD to 0xFF are never codes, whatever the list holds.
        if (kind - 1u < 0xFCu && kind - 1u < codes.by_code.size()) [[likely]] {
            const packet_id& coded = codes.by_code[kind - 1u];
            id = coded.id;
            version = coded.version;
        } else if (kind == 0xFF) { // explicit
            if (end - begin >= 2) { // else (0, 0) with an empty body
                id = begin[1] >> 16;
                version = begin[1] & 0xFFFFu;
                body = begin + 2;
            }
        } else if (kind == 0xFE) { // void_data
            id = 65535;
            version = 65535;
        } else if (kind == 0xFD) { // crc32_check
            id = 50;
        } else {
            // Kind 0 is no start escape; like a code with no table entry it
            // decodes to (0, kind).
            version = kind;
        }
    }
    // Every cursor of a header stands at the packet's first word.
    const field_cursor first{begin, 0};
    return packet_frame{{first, first, first, body, end}, id, version};
}

// Writes the header of a packet of type `id` at begin, in the shortest form that
// `codes` allows; the returned body tells where the body goes. [begin, end) must
// have room for two words.
packet_header_view encode_packet_header(const packet_id& id, const packet_id_codes& codes,
                                        std::uint32_t* begin, std::uint32_t* end) noexcept;

} // namespace scanlib
