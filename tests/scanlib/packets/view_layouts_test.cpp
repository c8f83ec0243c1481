#include "packets/views.hpp"

#include <gtest/gtest.h>

// The property checks every layout of the table passes: each field and element field
// reads exactly its own bits, its writer touches nothing else, and extents end where
// the fixed part and the elements end.

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

using namespace scanlib;

namespace {

using words = std::vector<std::uint32_t>;

constexpr std::uint64_t mask_of(unsigned width)
{
    return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

// Stores an N-bit pattern with the bit-field writer, N chosen at run time.
void put_pattern(std::uint64_t bits, unsigned width, std::uint32_t* body, std::uint32_t bit)
{
    if (width == 64) {
        put_bits<64>(bits, body, bit);
        return;
    }
    for (unsigned k = 0; k < width; ++k)
        put_bits<1>(static_cast<std::uint8_t>((bits >> k) & 1u), body, bit + k);
}

constexpr std::uint64_t patterns[] = {~std::uint64_t{0}, 0x9C3A5F1E6B2D4787ull};

// What an accessor returned, as a number to compare: integers sign- or zero-extended
// to 64 bits, floats and characters as their stored bits.
template <class T>
std::uint64_t as_number(T value)
{
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<std::uint32_t>(value);
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<std::uint64_t>(value);
    else if constexpr (std::is_same_v<T, char>)
        return static_cast<std::uint8_t>(value);
    else
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

// The number an accessor must return for a stored bit pattern.
std::uint64_t expected_number(const field_info& f, std::uint64_t bits)
{
    if (f.kind != field_kind::s || f.width == 64)
        return bits;
    const std::uint64_t sign = std::uint64_t{1} << (f.width - 1);
    return (bits ^ sign) - sign;
}

// The per-field operations of one view type, reached through function pointers so
// that the checks below are compiled once, not once per field.
using read_fn = std::uint64_t (*)(const field_cursor&, std::uint64_t);
using write_fn = void (*)(std::uint32_t*, std::uint64_t, std::uint64_t);
using cursor_fn = field_cursor (*)(const std::uint32_t*, const std::uint32_t*);
using extent_fn = const std::uint32_t* (*)(const std::uint32_t*, const std::uint32_t*, bool,
                                           std::uint32_t);
using size_fn = std::uint64_t (*)(const std::uint32_t*, const std::uint32_t*);
struct element_access {
    field_cursor cursor;
    bool touched;
    std::uint64_t max_index;
};
using element_fn = element_access (*)(const std::uint32_t*, const std::uint32_t*, std::uint64_t);

struct layout_under_test {
    std::string_view name;
    layout_kind kind = layout_kind::empty;
    std::uint32_t fixed_words = 0;
    std::uint32_t fixed_bits = 0;
    std::uint32_t element_bits = 0;
    std::span<const field_info> fields;
    std::span<const field_info> elements;
    std::vector<read_fn> read_field;     // (view cursor, value j)
    std::vector<write_fn> write_field;   // (body, value j, bits)
    std::vector<read_fn> read_element;   // (element cursor, unused)
    std::vector<write_fn> write_element; // (body, element i, bits)
    cursor_fn view_cursor = nullptr;     // the cursor of a touched view over [begin, end)
    extent_fn extent = nullptr;          // extent of a view (touched?) with cursor bit b
    size_fn size = nullptr;              // size() of a touched sequence view
    element_fn element = nullptr;        // element(i) of an untouched view
};

template <class F>
std::uint64_t read_value(const field_cursor& c, std::uint64_t j)
{
    if constexpr (F::info.count == 0)
        return as_number(F::get(c));
    else
        return as_number(F::get(c, j));
}

template <class F>
typename F::value_type value_from_bits(std::uint64_t bits)
{
    using T = typename F::value_type;
    if constexpr (std::is_same_v<T, float>)
        return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    else if constexpr (std::is_same_v<T, double>)
        return std::bit_cast<double>(bits);
    else
        return static_cast<T>(bits);
}

template <class F>
void write_value(std::uint32_t* body, std::uint64_t j, std::uint64_t bits)
{
    if constexpr (F::info.count == 0)
        F::put(body, value_from_bits<F>(bits));
    else
        F::put(body, j, value_from_bits<F>(bits));
}

template <class View, class F>
void write_element_value(std::uint32_t* body, std::uint64_t i, std::uint64_t bits)
{
    View::template put_element<F>(body, i, value_from_bits<F>(bits));
}

template <class View>
layout_under_test describe()
{
    layout_under_test t;
    t.name = View::name;
    t.kind = View::kind;
    t.fixed_words = View::fixed_words;
    t.fixed_bits = View::fixed_bits;
    t.element_bits = View::element_bits;
    t.fields = View::fields;
    t.elements = View::elements;
    if constexpr (!View::fields.empty()) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((t.read_field.push_back(
                  &read_value<decltype(View::field_type(field_number<I + 1>{}))>),
              t.write_field.push_back(
                  &write_value<decltype(View::field_type(field_number<I + 1>{}))>)),
             ...);
        }(std::make_index_sequence<View::fields.size()>{});
    }
    t.view_cursor = [](const std::uint32_t* b, const std::uint32_t* e) {
        return make_view<View>(b, e, true).cursor;
    };
    t.extent = [](const std::uint32_t* b, const std::uint32_t* e, bool touched,
                  std::uint32_t bit) {
        View v = make_view<View>(b, e, touched);
        v.cursor.bit = bit;
        return v.extent();
    };
    if constexpr (View::kind == layout_kind::sequence) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((t.read_element.push_back(
                  &read_value<decltype(View::element_type(field_number<I + 1>{}))>),
              t.write_element.push_back(
                  &write_element_value<View,
                                       decltype(View::element_type(field_number<I + 1>{}))>)),
             ...);
        }(std::make_index_sequence<View::elements.size()>{});
        t.size = [](const std::uint32_t* b, const std::uint32_t* e) {
            return make_view<View>(b, e, true).size();
        };
        t.element = [](const std::uint32_t* b, const std::uint32_t* e, std::uint64_t i) {
            const View v = make_view<View>(b, e, false);
            const field_cursor c = v.element(i);
            return element_access{c, v.seq.touched, v.seq.max_index};
        };
    }
    return t;
}

const std::vector<layout_under_test>& all_layouts()
{
    static const std::vector<layout_under_test> layouts = [] {
        std::vector<layout_under_test> out;
        for_each_layout_view(
            [&](auto type) { out.push_back(describe<typename decltype(type)::type>()); });
        return out;
    }();
    return layouts;
}

std::size_t body_words(const layout_under_test& t)
{
    return t.fixed_words + (3 * t.element_bits + 31) / 32 + 1;
}

// Every fixed field (every array value) of a view at cursor c.
std::vector<std::uint64_t> all_fields(const layout_under_test& t, const field_cursor& c)
{
    std::vector<std::uint64_t> out;
    for (std::size_t n = 0; n < t.fields.size(); ++n)
        for (std::uint32_t j = 0; j < t.fields[n].values(); ++j)
            out.push_back(t.read_field[n](c, j));
    return out;
}

// Every fixed field: a pattern stored with the bit-field writer into a zeroed body
// reads back through the view, every other field reads 0, the field's writer makes
// exactly that body, and a cursor at a bit offset reads the same value.
void check_fixed_fields(const layout_under_test& t)
{
    const std::size_t size = body_words(t);
    std::size_t slot = 0;
    for (std::size_t n = 0; n < t.fields.size(); ++n) {
        const field_info& f = t.fields[n];
        for (std::uint32_t j = 0; j < f.values(); ++j, ++slot) {
            for (std::uint64_t pattern : patterns) {
                const std::uint64_t bits = pattern & mask_of(f.width);
                const std::uint64_t expected = expected_number(f, bits);
                words body(size, 0);
                put_pattern(bits, f.width, body.data(), f.bit + j * f.width);

                const field_cursor c = t.view_cursor(body.data(), body.data() + size);
                const std::vector<std::uint64_t> read = all_fields(t, c);
                for (std::size_t k = 0; k < read.size(); ++k)
                    ASSERT_EQ(read[k], k == slot ? expected : 0)
                        << t.name << " field " << n + 1 << " value " << j << " (slot " << k
                        << ")";

                words written(size, 0);
                t.write_field[n](written.data(), j, bits);
                ASSERT_EQ(written, body) << t.name << " writer of field " << n + 1;

                for (std::uint32_t shift : {5u, 31u}) {
                    words shifted(size + 1, 0);
                    put_pattern(bits, f.width, shifted.data(), shift + f.bit + j * f.width);
                    ASSERT_EQ(t.read_field[n](field_cursor{shifted.data(), shift}, j), expected)
                        << t.name << " field " << n + 1 << " at bit offset " << shift;
                }
            }
        }
    }
}

// Every element field, in elements 0 and 2 of a three-element body.
void check_element_fields(const layout_under_test& t)
{
    const std::size_t size = body_words(t);
    for (std::size_t n = 0; n < t.elements.size(); ++n) {
        const field_info& e = t.elements[n];
        for (std::uint64_t i : {0u, 2u}) {
            for (std::uint64_t pattern : patterns) {
                const std::uint64_t bits = pattern & mask_of(e.width);
                words body(size, 0);
                put_pattern(bits, e.width, body.data(),
                            static_cast<std::uint32_t>(t.fixed_bits + i * t.element_bits + e.bit));
                const std::uint32_t* b = body.data();
                for (std::uint64_t k = 0; k < 3; ++k) {
                    const element_access a = t.element(b, b + size, k);
                    ASSERT_TRUE(a.touched && a.max_index == k) << t.name;
                    const field_cursor c = a.cursor;
                    for (std::size_t m = 0; m < t.elements.size(); ++m)
                        ASSERT_EQ(t.read_element[m](c, 0),
                                  (m == n && k == i) ? expected_number(e, bits) : 0)
                            << t.name << " element " << k << " field e" << m + 1;
                }
                for (std::uint64_t v : all_fields(t, t.view_cursor(b, b + size)))
                    ASSERT_EQ(v, 0u) << t.name << " fixed field sees element field e" << n + 1;

                words written(size, 0);
                t.write_element[n](written.data(), i, bits);
                ASSERT_EQ(written, body) << t.name << " writer of element field e" << n + 1;
            }
        }
    }
}

// For every layout: a touched view over a body of exactly the fixed part plus k
// elements ends at the body's end; an untouched one needs the fixed part only.
void check_extents(const layout_under_test& t)
{
    std::vector<std::uint32_t> body(t.fixed_words + 64, 0xFFFFFFFFu);
    const std::uint32_t* b = body.data();
    if (t.kind == layout_kind::sequence) {
        for (std::uint64_t k = 0; k < 4; ++k) {
            const std::uint32_t* end = b + (t.fixed_bits + k * t.element_bits + 31) / 32;
            EXPECT_EQ(t.extent(b, end, true, 0), end) << t.name << " with " << k << " elements";
            EXPECT_GE(t.size(b, end), k) << t.name;
            EXPECT_EQ(t.extent(b, end, false, 0), b + t.fixed_words) << t.name;
        }
    } else if (t.kind != layout_kind::utf8seq) {
        const std::uint32_t* end = b + t.fixed_words;
        EXPECT_EQ(t.extent(b, end, true, 0), end) << t.name;
        if (t.kind == layout_kind::fixed) {
            EXPECT_EQ(t.extent(b, end, true, 7), b + (t.fixed_bits + 7 + 31) / 32) << t.name;
        }
    }
}

} // namespace

TEST(PacketViews, EveryFieldOfEveryLayoutReadsItsOwnBits)
{
    ASSERT_EQ(all_layouts().size(), static_cast<std::size_t>(layout_count));
    for (const layout_under_test& t : all_layouts()) {
        check_fixed_fields(t);
        if (t.kind == layout_kind::sequence)
            check_element_fields(t);
    }
}

TEST(PacketViews, ExtentOfABodyOfExactlyTheFixedPartAndKElementsIsItsEnd)
{
    for (const layout_under_test& t : all_layouts())
        check_extents(t);
}
