#pragma once

#include <ios>

namespace scanlib {

// Per-stream storage (std::ios_base::iword) through which the packet text readers
// and writers pass options and results. A slot nobody set reads 0: the default.
extern const int packet_id_iword;      // id of the packet identity last read or written
extern const int packet_version_iword; // its version
extern const int raw_body_iword;       // 1 after reading the identity "unknown"
extern const int format_flags_iword;   // bit 0: flat

// Selects the flat text form: "id, version" identities and arrays without brackets.
std::ios_base& flat(std::ios_base& stream);
bool is_flat(std::ios_base& stream);

} // namespace scanlib
