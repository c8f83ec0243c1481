#pragma once

// Renders packet bodies through write_packet_text for the text tests.

#include "packets/catalogue.hpp"
#include "text/format_slots.hpp"
#include "text/packet_id_text.hpp"
#include "text/packet_text.hpp"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace scanlib::text_test {

enum class form { normal, flat };

// The body text of catalogue entry `index`; the body is copied into a heap block
// of exactly its size, so a read past its end shows under AddressSanitizer.
inline std::string body_text(packet_index index, const std::vector<std::uint32_t>& body,
                             form f = form::normal)
{
    const std::size_t n = body.size();
    const auto words = std::make_unique<std::uint32_t[]>(n);
    std::copy(body.begin(), body.end(), words.get());
    std::ostringstream os;
    if (f == form::flat)
        os << flat;
    const packet_catalogue_entry& e = packet_catalogue[static_cast<std::size_t>(index)];
    write_packet_text(words.get(), words.get() + n, e.id, e.version, os);
    return os.str();
}

inline std::string flat_text(packet_index index, const std::vector<std::uint32_t>& body)
{
    return body_text(index, body, form::flat);
}

// Words holding the bytes of `s` from body byte `byte` on (little-endian words).
inline void put_bytes(std::vector<std::uint32_t>& body, std::size_t byte, std::string_view s)
{
    for (std::size_t k = 0; k < s.size(); ++k) {
        const std::size_t b = byte + k;
        const unsigned shift = static_cast<unsigned>(b % 4) * 8;
        body.at(b / 4) = (body.at(b / 4) & ~(0xFFu << shift)) |
                         (std::uint32_t{static_cast<unsigned char>(s[k])} << shift);
    }
}

} // namespace scanlib::text_test
