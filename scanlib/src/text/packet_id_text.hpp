#pragma once

// The text form of a packet's identity, which opens every packet's text.

#include "packets/catalogue.hpp"

#include <iosfwd>

namespace scanlib {

// The identity that opens a packet's text form: "header (1.0)", or "1, 0" on a
// stream set to flat. Both record the numbers in the stream's packet_id_iword and
// packet_version_iword slots for the body text that follows.
std::ostream& operator<<(std::ostream& os, const packet_id& id);

// Reads either form. A name must be the catalogue's name of the (id, version) it
// gives, or "unknown": then the target becomes (0, 0) and raw_body_iword says to
// take the body as raw words. On any mismatch only failbit changes; the target and
// the slots keep their values. A flat identity must not end the input.
std::istream& operator>>(std::istream& in, packet_id& id);

} // namespace scanlib
