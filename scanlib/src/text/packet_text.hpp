#pragma once

// The text form of a packet body: its fields as comma-separated text, each after
// ", ". Written after the packet's identity (operator<< of packet_id), it makes
// the packet's complete text:
//   header (1.0), "...", ...        normal form: arrays in "[ ... ]", sequence
//                                   elements in "[{...}, {...}]"
//   1, 0, ...                       flat form (the stream's `flat` flag): no
//                                   brackets or braces, a plain list
// A packet of an id the catalogue does not know prints its raw words in hex.
// The readers below take the same text back.

#include "text/packet_record.hpp"

#include <cstdint>
#include <iosfwd>
#include <vector>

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

// Reads the text of a body of packet (id, version) from `in`, from the ',' before its
// first field on, in the form the stream's `flat` flag selects, into `words` (cleared
// first). A version newer than any known reads with the newest known layout; a
// packet without fields reads nothing. An id the catalogue does not know, or (0, 0),
// reads raw words: "," and a hex number, repeated while the very next character is
// ','; these are appended to `words`, and the stream's format flags are kept.
// A sequence takes at most the elements that fit in the packet type's largest body
// (its declared maximum, and the few more the last word of that body has room for,
// as the writer counts elements from the body's length); a text with more fails.
// The characters of rxp_parameters and the text of json_parameters read only in the
// writer's exact form and must be followed by the line end (or, in the normal form,
// the end of the input); see text_readers.cpp. Returns in.good() afterwards: bad
// text shows only in the stream state, and `words` then holds what was read up to
// the failure.
bool read_packet_text(std::vector<std::uint32_t>& words, std::uint32_t id,
                      std::uint32_t version, std::istream& in);

// read_packet: reads a packet body for the identity that operator>>(istream&,
// packet_id&) has just read from the same stream (it leaves it in the stream's
// format slots; an identity read as "unknown" selects raw words), so the two go
// together: in >> flat >> id >> record. On success the record owns the body words
// and takes the identity; on failure it is emptied (no words, id and version 0) and
// failbit is set. Nothing after the body is read.
std::istream& read_packet(std::istream& in, packet_record& record);
std::istream& operator>>(std::istream& in, packet_record& record);

} // namespace scanlib
