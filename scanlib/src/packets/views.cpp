#include "packets/views.hpp"

#include <cstring>
#include <iterator>
#include <span>
#include <stdexcept>

namespace scanlib {

namespace {

// The checks of the layout table and the catalogue's layout column, compiled once
// here rather than in every source that includes views.hpp.

// The checks every layout of the table passes: kinds and widths agree, fields are in
// order and apart, the fixed fields end within the fixed part (a fixed layout's last
// field at its end), and element fields fit their element.
constexpr bool valid_fields(std::span<const field_info> fields, std::uint32_t limit)
{
    std::uint32_t pos = 0;
    for (const field_info& f : fields) {
        if (f.width < 1 || f.width > 64 || f.bit < pos)
            return false;
        if (f.kind == field_kind::f && f.width != 32 && f.width != 64)
            return false;
        if (f.kind == field_kind::c && f.width != 8)
            return false;
        pos = f.end();
    }
    return pos <= limit;
}

constexpr bool valid_layout(layout_kind kind, std::uint32_t fixed_bits, std::uint32_t element_bits,
                            std::span<const field_info> fields,
                            std::span<const field_info> elements)
{
    if (!valid_fields(fields, fixed_bits) || !valid_fields(elements, element_bits))
        return false;
    for (const field_info& e : elements)
        if (e.count != 0)
            return false;
    switch (kind) {
    case layout_kind::empty:
        return fields.empty() && elements.empty() && fixed_bits == 0;
    case layout_kind::fixed:
        return !fields.empty() && elements.empty() && fields.back().end() == fixed_bits;
    case layout_kind::sequence:
        return !elements.empty() && element_bits > 0;
    case layout_kind::utf8seq:
        return elements.empty() && fixed_bits == 32 && element_bits == 8;
    }
    return false;
}

#define SCANLIB_LAYOUT_END(layout, k_)                                                         \
    static_assert(valid_layout(layout##_view::kind, layout##_view::fixed_bits,                 \
                               layout##_view::element_bits, layout##_view::fields,             \
                               layout##_view::elements),                                       \
                  "layout table row out of order, overlapping or outside its part");
#include "packets/layouts.def"

// Every fixed layout's extent over a body of exactly its fixed size is that body's
// end. (Sequence extents depend on the accesses a view records; the tests cover them.)
constexpr std::uint32_t zero_body[128] = {};

template <class View>
constexpr bool extent_fits_body()
{
    if constexpr (View::kind == layout_kind::fixed || View::kind == layout_kind::empty) {
        const std::uint32_t* end = zero_body + View::fixed_words;
        return make_view<View>(zero_body, end, true).extent() == end &&
               View::fixed_words <= std::size(zero_body);
    } else {
        return true;
    }
}

#define SCANLIB_LAYOUT(layout, k_, F, E) static_assert(extent_fits_body<layout##_view>());
#include "packets/layouts.def"

#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    static_assert((max_elements > 0) == (layout##_view::kind == layout_kind::sequence),        \
                  "a maximum element count belongs to every sequence and nothing else");
#include "packets/catalogue.def"

} // namespace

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
