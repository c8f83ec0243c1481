#pragma once

// The field printers of the packet text form: one routine per field kind, made
// concrete per position and size by the field<kind, width, position, count> type
// of the layout table (views.hpp). The ", " before a field is the caller's; a
// printer writes the field alone. Every printer expects the output frame
// (text_output_guard) to be open: decimal integers, scientific floats with 16
// digits.
//
//   uW, sW        decimal, through the field's container type (8-bit values as
//                 numbers, never as characters)
//   f32, f64      the bit pattern as a float or double
//   c (scalar)    the byte inserted as one character, a NUL included
//   cN            "...": the bytes up to the first NUL, at most N, unescaped; the
//                 quotes stay in the flat form
//   T[n]          "[ " v0 ", " v1 ... " ]", flat: v0 ", " v1 ...
//   sequence      "[" "{" e0 fields "}" ", " "{" ... "}" "]", flat: the element
//                 fields of all elements as one comma-separated run
//   utf8 text     the characters as one piece, flat: one character per field

#include "text/format_slots.hpp"
#include "packets/view_support.hpp"

#include <cstddef>
#include <ostream>
#include <type_traits>
#include <utility>

namespace scanlib {
namespace text_detail {

// Inserts one value as the text form prints its kind.
template <class T>
inline void print_value(std::ostream& os, T value)
{
    if constexpr (std::is_same_v<T, char>)
        os << value;
    else if constexpr (std::is_floating_point_v<T>)
        os << static_cast<double>(value);
    else if constexpr (sizeof(T) < sizeof(int))
        // 8- and 16-bit containers print like int or unsigned int would
        os << static_cast<std::conditional_t<std::is_signed_v<T>, int, unsigned>>(value);
    else
        os << value;
}

} // namespace text_detail

// Prints the field Field of a view whose cursor is `c` (for element fields, the
// element's cursor).
template <class Field>
void write_field(std::ostream& os, const field_cursor& c)
{
    constexpr field_info info = Field::info;
    if constexpr (info.count == 0) {
        text_detail::print_value(os, Field::get(c));
    } else if constexpr (info.kind == field_kind::c) {
        os << '"';
        for (std::uint32_t j = 0; j < info.count; ++j) {
            const char ch = Field::get(c, j);
            if (ch == '\0')
                break;
            os << ch;
        }
        os << '"';
    } else {
        const bool brackets = !is_flat(os);
        if (brackets)
            os << "[ ";
        for (std::uint32_t j = 0; j < info.count; ++j) {
            if (j > 0)
                os << ", ";
            text_detail::print_value(os, Field::get(c, j));
        }
        if (brackets)
            os << " ]";
    }
}

namespace text_detail {

template <class View, std::size_t... N>
void write_fixed_fields(std::ostream& os, const View& view, std::index_sequence<N...>)
{
    ((os << ", ", write_field<decltype(View::field_type(field_number<N + 1>{}))>(os, view.cursor)),
     ...);
}

template <class View, std::size_t... N>
void write_element(std::ostream& os, const field_cursor& element, std::index_sequence<N...>)
{
    ((N > 0 ? void(os << ", ") : void(),
      write_field<decltype(View::element_type(field_number<N + 1>{}))>(os, element)),
     ...);
}

template <class View>
void write_sequence(std::ostream& os, const View& view)
{
    const bool brackets = !is_flat(os);
    if (brackets)
        os << '[';
    const std::uint64_t n = view.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i > 0)
            os << ", ";
        if (brackets)
            os << '{';
        write_element<View>(os, view.element(i), std::make_index_sequence<View::elements.size()>{});
        if (brackets)
            os << '}';
    }
    if (brackets)
        os << ']';
}

// The text of a utf8seq view: stored little-endian, character c is body byte 4 + c.
template <class View>
void write_utf8_text(std::ostream& os, const View& view)
{
    const auto n = static_cast<std::streamsize>(view.text.size);
    const char* chars = reinterpret_cast<const char*>(view.text.base + 1);
    if (!is_flat(os)) {
        os.write(chars, n);
        return;
    }
    for (std::streamsize c = 0; c < n; ++c) {
        if (c > 0)
            os << ", ";
        os << chars[c];
    }
}

} // namespace text_detail

// The fields of any layout's view, each after ", ", in layout order; the caller
// holds the output frame.
template <class View>
void write_layout_fields(std::ostream& os, const View& view)
{
    text_detail::write_fixed_fields(os, view, std::make_index_sequence<View::fields.size()>{});
    if constexpr (View::kind == layout_kind::sequence) {
        os << ", ";
        text_detail::write_sequence(os, view);
    } else if constexpr (View::kind == layout_kind::utf8seq) {
        os << ", ";
        text_detail::write_utf8_text(os, view);
    }
}

} // namespace scanlib
