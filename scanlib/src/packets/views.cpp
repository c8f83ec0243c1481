#include "packets/views.hpp"

#include <cstring>
#include <stdexcept>

namespace scanlib {

namespace view_detail {

void throw_missing_sequence_data()
{
    throw std::range_error("Missing data for sequence.");
}

void throw_utf8seq_too_small()
{
    throw std::range_error("Buffer too small for utf8seq.");
}

// The text starts at byte 4 of the body: words are little-endian, so character c
// (bit 32 + 8c) is byte 4 + c in memory.
std::uint64_t utf8seq_length(const std::uint32_t* base, std::int64_t capacity) noexcept
{
    if (capacity <= 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(base + 1);
    const void* nul = std::memchr(text, 0, static_cast<std::size_t>(capacity));
    return nul ? static_cast<std::uint64_t>(static_cast<const char*>(nul) - text)
               : static_cast<std::uint64_t>(capacity);
}

} // namespace view_detail

std::string utf8seq_to_string(const utf8seq_cursor& text)
{
    if (text.size == 0)
        return {};
    const char* chars = reinterpret_cast<const char*>(text.base + 1);
    std::size_t n = static_cast<std::size_t>(text.size);
    if (const void* nul = std::memchr(chars, 0, n))
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - chars);
    return std::string(chars, n);
}

float float_at_bit8(const field_cursor& cursor) noexcept
{
    return get_bits_float(cursor.word, cursor.bit + 8);
}

float float_at_bit40(const field_cursor& cursor) noexcept
{
    return get_bits_float(cursor.word, cursor.bit + 40);
}

} // namespace scanlib
