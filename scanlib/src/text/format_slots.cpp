#include "text/format_slots.hpp"

namespace scanlib {

// Allocated in this order at load, before any stream of the library is used.
const int packet_id_iword = std::ios_base::xalloc();
const int packet_version_iword = std::ios_base::xalloc();
const int raw_body_iword = std::ios_base::xalloc();
const int format_flags_iword = std::ios_base::xalloc();

namespace {
constexpr long flat_bit = 1;
}

std::ios_base& flat(std::ios_base& stream)
{
    stream.iword(format_flags_iword) |= flat_bit;
    return stream;
}

bool is_flat(std::ios_base& stream)
{
    return (stream.iword(format_flags_iword) & flat_bit) != 0;
}

} // namespace scanlib
