#pragma once

// The machinery every packet view shares: cursors into a body's 32-bit words, the
// typed field readers and writers, and the four kinds of view (fixed fields only,
// fixed fields and a trailing sequence of equal elements, a trailing utf8 text, no
// fields at all). The per-layout views themselves are generated in views.hpp.
//
// Body bit b lies in word b / 32 at bit b % 32, least significant bit first; a field
// that crosses a word's end continues at bit 0 of the next word. A view owns nothing:
// it points into words the caller owns and is valid as long as they are.

#include "bitfield.hpp"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace scanlib {

// A position in a word array: field bits start at bit `bit` of `word`'s array.
struct field_cursor {
    const std::uint32_t* word = nullptr;
    std::uint32_t bit = 0;
};

// The start of a fixed array field; its bit offset is always 0.
using array_cursor = const std::uint32_t*;

// Element i of a fixed array of W-bit values, relative to the array's own position.
template <unsigned W>
constexpr field_cursor element_cursor(array_cursor array, std::uint64_t i) noexcept
{
    const std::uint64_t bit = i * W;
    return {array + (bit >> 5), static_cast<std::uint32_t>(bit & 31u)};
}
constexpr field_cursor element_cursor_8(array_cursor a, std::uint64_t i) noexcept
{
    return element_cursor<8>(a, i);
}
constexpr field_cursor element_cursor_24(array_cursor a, std::uint64_t i) noexcept
{
    return element_cursor<24>(a, i);
}
constexpr field_cursor element_cursor_32(array_cursor a, std::uint64_t i) noexcept
{
    return element_cursor<32>(a, i);
}
constexpr field_cursor element_cursor_64(array_cursor a, std::uint64_t i) noexcept
{
    return element_cursor<64>(a, i);
}

// The trailing sequence of a layout. `size` is the element count the view presents
// (the text reader grows it while it fills a buffer); `capacity` the whole elements
// the body holds. Every element access marks the view as touched and raises
// max_index, from which the extent follows; the marks are bookkeeping and change
// through const views too. Debug builds check every accessed index against the
// capacity: callers check their indices, and this catches the one that does not.
struct sequence_cursor {
    std::uint64_t size = 0;
    const std::uint32_t* base = nullptr;
    std::int64_t capacity = 0;
    mutable std::uint64_t max_index = 0;
    mutable bool touched = false;

    constexpr void note(std::uint64_t i) const noexcept
    {
        assert(capacity > 0 && i < static_cast<std::uint64_t>(capacity));
        touched = true;
        if (i > max_index)
            max_index = i;
    }
};

// The trailing text of json_parameters: `size` characters before the first NUL.
struct utf8seq_cursor {
    std::uint64_t size = 0;
    const std::uint32_t* base = nullptr;
    std::int64_t capacity = 0;
};

// Characters 0 .. size - 1 of the text (bit 32 + 8c), stopping at a NUL.
std::string utf8seq_to_string(const utf8seq_cursor& text);

// The float32 at the cursor's bit + 8 and + 40: fields 2 and 3 of the imu_timing
// layout (mta_settings_3).
float float_at_bit8(const field_cursor& cursor) noexcept;
float float_at_bit40(const field_cursor& cursor) noexcept;

// Field value kinds: u unsigned, s two's-complement signed (sign-extended into its
// container), f IEEE 754 float32/float64 bit pattern, c 8-bit character.
enum class field_kind : std::uint8_t { u, s, f, c };

// One field of a layout: `bit` is its body position (fixed fields) or its offset
// within the element (element fields); `count` is 0 for a scalar, else the length of
// the packed array that starts at `bit`.
struct field_info {
    field_kind kind = field_kind::u;
    std::uint8_t width = 0;
    std::uint16_t count = 0;
    std::uint32_t bit = 0;

    constexpr std::uint32_t values() const noexcept { return count ? count : 1u; }
    constexpr std::uint32_t end() const noexcept { return bit + width * values(); }
    friend constexpr bool operator==(const field_info&, const field_info&) = default;
};

enum class layout_kind : std::uint8_t { fixed, sequence, utf8seq, empty };

namespace view_detail {

template <field_kind K, unsigned W>
struct value_of {
    static_assert(K == field_kind::u || K == field_kind::s);
    using type = bits_container_t<W, K == field_kind::s>;
};
template <>
struct value_of<field_kind::f, 32> {
    using type = float;
};
template <>
struct value_of<field_kind::f, 64> {
    using type = double;
};
template <>
struct value_of<field_kind::c, 8> {
    using type = char;
};

template <field_kind K, unsigned W>
inline typename value_of<K, W>::type read(const std::uint32_t* words, std::uint32_t bit) noexcept
{
    if constexpr (K == field_kind::f && W == 32)
        return std::bit_cast<float>(get_bits<32>(words, bit));
    else if constexpr (K == field_kind::f)
        return std::bit_cast<double>(get_bits<64>(words, bit));
    else if constexpr (K == field_kind::c)
        return static_cast<char>(get_bits<8>(words, bit));
    else
        return get_bits<W, K == field_kind::s>(words, bit);
}

template <field_kind K, unsigned W>
inline void write(typename value_of<K, W>::type value, std::uint32_t* words,
                  std::uint32_t bit) noexcept
{
    if constexpr (K == field_kind::f && W == 32)
        put_bits<32>(std::bit_cast<std::uint32_t>(value), words, bit);
    else if constexpr (K == field_kind::f)
        put_bits<64>(std::bit_cast<std::uint64_t>(value), words, bit);
    else if constexpr (K == field_kind::c)
        put_bits<8>(static_cast<std::uint8_t>(value), words, bit);
    else
        put_bits<W>(value, words, bit);
}

[[noreturn]] void throw_missing_sequence_data();
[[noreturn]] void throw_utf8seq_too_small();
std::uint64_t utf8seq_length(const std::uint32_t* base, std::int64_t capacity) noexcept;

} // namespace view_detail

// A field of W-bit values of kind K at layout position P (body bit, or offset within
// an element); N = 0 for a scalar, else an array of N values packed from P.
template <field_kind K, unsigned W, std::uint32_t P, std::uint32_t N = 0>
struct field {
    using value_type = typename view_detail::value_of<K, W>::type;
    static constexpr field_info info{K, W, N, P};

    // Views built over a body have bit 0: the position is then a constant and the
    // read an aligned load, shift and mask.
    static value_type get(const field_cursor& c) noexcept
    {
        if (c.bit == 0)
            return view_detail::read<K, W>(c.word + P / 32, P % 32);
        return view_detail::read<K, W>(c.word, c.bit + P);
    }
    // Value j of an array field.
    static value_type get(const field_cursor& c, std::uint64_t j) noexcept
    {
        const field_cursor e = element_cursor<W>(c.word, j);
        return view_detail::read<K, W>(e.word, c.bit + e.bit + P);
    }
    // The array's characters up to the first NUL, at most N of them.
    static std::string text(const field_cursor& c)
    {
        static_assert(K == field_kind::c && N > 0, "only character arrays hold text");
        std::string s;
        for (std::uint32_t j = 0; j < N; ++j) {
            const char ch = get(c, j);
            if (ch == '\0')
                break;
            s.push_back(ch);
        }
        return s;
    }

    // Writers into a body (bit 0 of `body` is body bit 0).
    static void put(std::uint32_t* body, value_type v) noexcept
    {
        view_detail::write<K, W>(v, body, P);
    }
    static void put(std::uint32_t* body, std::uint64_t j, value_type v) noexcept
    {
        view_detail::write<K, W>(v, body, static_cast<std::uint32_t>(P + j * W));
    }
    // Writer at a cursor (an element of a sequence).
    static void put_at(std::uint32_t* words, std::uint32_t bit, value_type v) noexcept
    {
        view_detail::write<K, W>(v, words, bit + P);
    }
};

// Tag selecting field or element n (from 1) in generic code:
//   decltype(View::field_type(field_number<n>{}))    the field<...> of fixed field n
//   decltype(View::element_type(field_number<n>{}))  the field<...> of element field n
template <unsigned N>
struct field_number {};

// The view kinds. Every view has `cursor`, the body start with bit 0, and static
// members kind, fixed_bits (F: the fixed part, reserved bits included), element_bits
// (E), fixed_words (the body words the fixed part needs) and build(begin, end,
// touched), which fixed and empty views accept for uniformity and ignore end and
// touched.

// The body start: all a view of a layout without sequence holds.
struct body_start_view {
    field_cursor cursor;

    constexpr void build(const std::uint32_t* begin, const std::uint32_t* = nullptr,
                         bool = true) noexcept
    {
        cursor = {begin, 0};
    }
};

// No fields: the body needs no words.
struct empty_view : body_start_view {
    static constexpr layout_kind kind = layout_kind::empty;
    static constexpr std::uint32_t fixed_bits = 0;
    static constexpr std::uint32_t element_bits = 0;
    static constexpr std::uint32_t fixed_words = 0;

    constexpr const std::uint32_t* extent() const noexcept { return cursor.word; }
};

// Fixed fields only, the last one ending at bit L. Built without a length check: a
// caller that may hold a truncated body compares the extent with the body's end.
template <std::uint32_t L>
struct fixed_view : body_start_view {
    static_assert(L > 0);
    static constexpr layout_kind kind = layout_kind::fixed;
    static constexpr std::uint32_t fixed_bits = L;
    static constexpr std::uint32_t element_bits = 0;
    static constexpr std::uint32_t fixed_words = (L + 31) / 32;

    constexpr const std::uint32_t* extent() const noexcept
    {
        return cursor.word + ((cursor.bit + L - 1) >> 5) + 1;
    }
};

// A fixed part of F bits, then elements of E bits: element i starts at bit F + i*E.
template <std::uint32_t F, std::uint32_t E>
struct sequence_view {
    static_assert(E > 0);
    static constexpr layout_kind kind = layout_kind::sequence;
    static constexpr std::uint32_t fixed_bits = F;
    static constexpr std::uint32_t element_bits = E;
    static constexpr std::uint32_t fixed_words = (F + 31) / 32;

    field_cursor cursor;
    sequence_cursor seq;

    // Throws std::range_error "Missing data for sequence." when the body is shorter
    // than the fixed part. With `touched` the whole body counts as accessed.
    constexpr void build(const std::uint32_t* begin, const std::uint32_t* end, bool touched)
    {
        cursor = {begin, 0};
        seq.base = begin;
        seq.max_index = 0;
        seq.touched = touched;
        const std::int64_t bits = static_cast<std::int64_t>(end - begin) * 32;
        seq.capacity = (bits - static_cast<std::int64_t>(F)) / static_cast<std::int64_t>(E);
        if (bits < static_cast<std::int64_t>(F))
            view_detail::throw_missing_sequence_data();
        seq.size = static_cast<std::uint64_t>(seq.capacity);
        if (touched)
            seq.max_index = static_cast<std::uint64_t>(seq.capacity) - 1;
    }

    constexpr std::uint64_t size() const noexcept { return seq.size; }

    static constexpr std::uint64_t element_bit(std::uint64_t i) noexcept { return F + i * E; }

    // The cursor of element i; marks the element as accessed.
    constexpr field_cursor element(std::uint64_t i) const noexcept
    {
        seq.note(i);
        const std::uint64_t bit = element_bit(i);
        return {seq.base + (bit >> 5), static_cast<std::uint32_t>(bit & 31u)};
    }

    // One past the last word of the fixed part and the accessed elements.
    constexpr const std::uint32_t* extent() const noexcept
    {
        const std::uint64_t n = seq.touched ? seq.max_index + 1 : 0;
        return seq.base + (element_bit(n) + 31) / 32;
    }

    // Writes element field Field of element i into a body.
    template <class Field>
    static void put_element(std::uint32_t* body, std::uint64_t i,
                            typename Field::value_type v) noexcept
    {
        const std::uint64_t bit = element_bit(i);
        Field::put_at(body + (bit >> 5), static_cast<std::uint32_t>(bit & 31u), v);
    }
};

// A fixed part of 32 bits, then 8-bit characters up to the first NUL or the body's end.
struct utf8seq_view {
    static constexpr layout_kind kind = layout_kind::utf8seq;
    static constexpr std::uint32_t fixed_bits = 32;
    static constexpr std::uint32_t element_bits = 8;
    static constexpr std::uint32_t fixed_words = 1;

    field_cursor cursor;
    utf8seq_cursor text;

    // Throws std::range_error "Buffer too small for utf8seq." when the body has no
    // room for one character. With `touched` the text runs to its NUL, else it is empty.
    void build(const std::uint32_t* begin, const std::uint32_t* end, bool touched)
    {
        cursor = {begin, 0};
        text.base = begin;
        const std::int64_t bits = static_cast<std::int64_t>(end - begin) * 32;
        text.capacity = (bits - 32) / 8;
        if (bits < 40)
            view_detail::throw_utf8seq_too_small();
        text.size = touched ? view_detail::utf8seq_length(begin, text.capacity) : 0;
    }

    char character(std::uint64_t c) const noexcept
    {
        assert(text.capacity > 0 && c < static_cast<std::uint64_t>(text.capacity));
        return static_cast<char>(get_bits<8>(text.base + 1 + (c >> 2), (c & 3u) * 8));
    }
    std::string string() const { return utf8seq_to_string(text); }
    static void put_character(std::uint32_t* body, std::uint64_t c, char ch) noexcept
    {
        put_bits<8>(static_cast<std::uint8_t>(ch), body + 1 + (c >> 2),
                    static_cast<std::uint32_t>((c & 3u) * 8));
    }

    // The NUL that may follow the text is not counted.
    const std::uint32_t* extent() const noexcept
    {
        return text.base + (32 + 8 * text.size + 31) / 32;
    }
};

// Any view built over a body [begin, end): dispatch builds with touched set.
template <class View>
constexpr View make_view(const std::uint32_t* begin, const std::uint32_t* end, bool touched)
{
    View v{};
    v.build(begin, end, touched);
    return v;
}

} // namespace scanlib
