#pragma once

// The field readers of the packet text form, the inverse of field_printers.hpp: one
// routine per field kind, made concrete per position and size by the
// field<kind, width, position, count> type of the layout table (views.hpp). The ','
// before a field is the caller's; a reader takes the field alone and stores it into
// a body whose bit 0 is body bit 0, changing no bit outside the field.
//
// A value's text converts through the standard extractor of the type below, and the
// field keeps the value's low W bits (a value the type takes but the field is too
// narrow for is cut, not refused; one outside the type's range fails the stream):
//
//   uW, sW   W <= 8: unsigned int, int (8-bit values are numbers, never characters)
//            W <= 16: unsigned short, short; W <= 32: unsigned int, int;
//            W <= 64: unsigned long long, long long
//   f32, f64 float, double; the field holds the value's bit pattern
//   c        one character by the formatted extraction, which skips white space
//            (sequences of characters have a reader of their own, text_readers.cpp)
//   cN       '"', at most N characters taken as they stand, '"'; fewer leave zero
//            bytes behind them, and there is no escape: a '"' always ends the text.
//            A NUL fails the field: the writer ends the text at the first zero byte,
//            so no text it prints holds one
//   T[n]     "[" v0 "," v1 ... "]", flat: v0 "," v1 ...
//
// Readers report bad text only through the stream state (failbit, eofbit at the end
// of input); on a failed stream they read nothing.

#include "text/format_slots.hpp"
#include "packets/view_support.hpp"
#include "text/text_stream.hpp"

#include <cstdint>
#include <istream>
#include <type_traits>

namespace scanlib {
namespace text_detail {

template <field_kind K, unsigned W>
struct text_value {
    using narrow = typename view_detail::value_of<K, W>::type;
    // No extractor takes 8-bit integers as numbers: read those as int.
    using type = std::conditional_t<
        std::is_integral_v<narrow> && !std::is_same_v<narrow, char> && sizeof(narrow) == 1,
        std::conditional_t<std::is_signed_v<narrow>, int, unsigned>, narrow>;
};

// Extracts one value of kind K and stores its low W bits at `bit` of `words`.
template <field_kind K, unsigned W>
inline void read_value(std::istream& in, std::uint32_t* words, std::uint64_t bit)
{
    typename text_value<K, W>::type value{};
    if (!(in >> value))
        return;
    using narrow = typename view_detail::value_of<K, W>::type;
    view_detail::write<K, W>(static_cast<narrow>(value), words + (bit >> 5),
                             static_cast<std::uint32_t>(bit & 31u));
}

} // namespace text_detail

// A quoted character array (Field: kind c, count N) at its position.
template <class Field>
std::istream& read_quoted_chars(std::istream& in, std::uint32_t* body)
{
    constexpr field_info info = Field::info;
    static_assert(info.kind == field_kind::c && info.count > 0);
    stream_buffer_lock lock(in);
    const std::istream::sentry ok(in);
    if (!ok)
        return in;
    in >> '"';
    for (std::uint32_t j = 0; j < info.count && in; ++j) {
        const std::istream::int_type ch = in.get();
        if (ch == std::istream::traits_type::eof())
            break;
        if (ch == '"') {
            // The closing quote: the rest of the field stays zero.
            in.unget();
            for (std::uint32_t k = j; k < info.count; ++k)
                Field::put(body, k, '\0');
            break;
        }
        if (ch == 0) {
            in.setstate(std::ios_base::failbit);
            break;
        }
        Field::put(body, j, std::istream::traits_type::to_char_type(ch));
    }
    in >> '"';
    return in;
}

// A fixed array of numbers (Field: count N > 0) at its position.
template <class Field>
std::istream& read_array(std::istream& in, std::uint32_t* body)
{
    constexpr field_info info = Field::info;
    static_assert(info.count > 0 && info.kind != field_kind::c);
    stream_buffer_lock lock(in);
    const std::istream::sentry ok(in);
    if (!ok)
        return in;
    const bool brackets = !is_flat(in);
    if (brackets)
        in >> '[';
    for (std::uint32_t j = 0; j < info.count; ++j) {
        if (j > 0)
            in >> ',';
        text_detail::read_value<info.kind, info.width>(in, body,
                                                       info.bit + std::uint64_t{j} * info.width);
    }
    if (brackets)
        in >> ']';
    return in;
}

// Any field of a layout; element fields are read at the element's start
// (`element_bit`, 0 for fixed fields).
template <class Field>
std::istream& read_field(std::istream& in, std::uint32_t* body, std::uint64_t element_bit = 0)
{
    constexpr field_info info = Field::info;
    if constexpr (info.count == 0)
        text_detail::read_value<info.kind, info.width>(in, body, element_bit + info.bit);
    else if constexpr (info.kind == field_kind::c)
        read_quoted_chars<Field>(in, body);
    else
        read_array<Field>(in, body);
    return in;
}

} // namespace scanlib
