#pragma once

// The text form of a packet body: its fields as comma-separated text, each after
// ", ". Written after the packet's identity (operator<< of packet_id), it makes
// the packet's complete text:
//   header (1.0), "...", ...        normal form: arrays in "[ ... ]", sequence
//                                   elements in "[{...}, {...}]"
//   1, 0, ...                       flat form (the stream's `flat` flag): no
//                                   brackets or braces, a plain list
// A packet of an id the catalogue does not know prints its raw words in hex.

#include <cstdint>
#include <iosfwd>

namespace scanlib {

// Writes the text of the body [begin, end) of packet (id, version) to os; no
// identity and no line end. A version newer than any known prints with the newest
// known layout. Returns os.good() afterwards; the stream's flags and precision are
// as before the call.
// Throws std::range_error before writing anything when the body is too short for
// its layout's fixed fields ("Missing data for sequence.") or, for json_parameters,
// for one character ("Buffer too small for utf8seq.").
bool write_packet_text(const std::uint32_t* begin, const std::uint32_t* end, std::uint32_t id,
                       std::uint32_t version, std::ostream& os);

} // namespace scanlib
