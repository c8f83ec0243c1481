#pragma once

// The view of every packet layout, generated from the layout table (layouts.def);
// which packet types use which layout comes from the catalogue (catalogue.def).
//
// Per layout X, named after its first packet type in catalogue order:
//   struct X_view                     a plain record: `cursor` (the body start, bit 0),
//                                     plus `seq` (sequence_cursor) or `text`
//                                     (utf8seq_cursor) when the layout has one
//     fN()      fN(j)                 fixed field N, numbered from 1 in layout order
//                                     (value j of an array field)
//     fN_text()                       character array N up to its first NUL
//     size()    eN(i)   element(i)    sequence: element count, element field N of
//                                     element i, cursor of element i (each access
//                                     marks element i as accessed)
//     static put_fN(body, [j,] v)     writers into a body: every other bit keeps its
//     static put_eN(body, i, v)       value
//     fN_field, eN_field              the field<kind, width, position, count> types
//     <name>() <name>(j) <name>(i)    the same fields by the names that field_names.def
//     <name>_text()  put_<name>       gives all types of the layout, each forwarding
//     <name>_field                    to its numbered accessor or writer
//     name, fields, elements          the layout's name and its table rows
//                                     (std::span<const field_info>)
//     kind, fixed_bits, element_bits, fixed_words
//   make_X_view(begin)                fixed layouts and those without fields
//   make_X_view(begin, end, touched)  sequence layouts and json_parameters; throw
//                                     std::range_error when the body is too short
//   X_extent(view)                    one past the last body word the view needs
//
// Per packet type T with names of its own in field_names.def:
//   struct T_packet_view              X_view of T's layout X with T's names added
//
// Generic code reaches field n of a view type V through
// decltype(V::field_type(field_number<n>{})) (element fields: V::element_type), and
// all view types through for_each_layout_view.
//
// Dispatch, per catalogue index I (or through the layout column of catalogue.def):
//   packet_view_t<I>                   the view type I's handler receives: I's
//                                      T_packet_view, else its layout's view
//   packet_layout_of<I>::view          the layout's view type
//   packet_layout_of<I>::max_elements  the type's declared maximum element count
//   make_view<view>(begin, end, true)  the view as handlers receive it
//   view::fixed_words                  body words the fixed part needs; a shorter
//                                      body is truncated (fixed layouts are built
//                                      without a length check)

#include "packets/catalogue.hpp"
#include "packets/view_support.hpp"
#include "packets/views_fwd.hpp"

#include <array>
#include <iterator>
#include <string>
#include <type_traits>

namespace scanlib {

// The rows of the layout table, each list closed by an empty row.
namespace layout_tables {
#define SCANLIB_LAYOUT(layout, k_, F, E) inline constexpr field_info layout##_fields[] = {
#define SCANLIB_FIELD(layout, n, k, w, b) {field_kind::k, w, 0, b},
#define SCANLIB_ARRAY(layout, n, k, w, c, b) {field_kind::k, w, c, b},
#define SCANLIB_ELEMENTS(layout)                                                               \
    {}                                                                                         \
    }                                                                                          \
    ;                                                                                          \
    inline constexpr field_info layout##_elements[] = {
#define SCANLIB_ELEMENT(layout, n, k, w, o) {field_kind::k, w, 0, o},
#define SCANLIB_LAYOUT_END(layout, k_)                                                         \
    {}                                                                                         \
    }                                                                                          \
    ;
#include "packets/layouts.def"
} // namespace layout_tables

namespace layout_index {
enum : int {
#define SCANLIB_LAYOUT(layout, k_, F, E) layout,
#include "packets/layouts.def"
};
} // namespace layout_index

// The field<...> type of a row of the layout table.
template <field_info I>
using field_of = field<I.kind, I.width, I.bit, I.count>;

// The layout of every catalogue index; index 0 ("unknown") has none (layout -1).
struct packet_layout_entry {
    int layout;
    std::uint64_t max_elements;
};

inline constexpr std::array<packet_layout_entry, packet_catalogue_size> packet_layouts{{
    {-1, 0},
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    {layout_index::layout, max_elements},
#include "packets/catalogue.def"
}};

// The named accessors of field_names.def, each forwarding to the numbered accessor
// of the view V: field_names<L, V> holds the names of layout L that every type of
// it shares, packet_names<I, V> those of catalogue index I alone. Layouts and types
// without names get none.
template <int L, class V>
struct field_names {};
template <packet_index I, class V>
struct packet_names {};

// What a block's rows are checked against: its owner's name and its layout's rows.
#define SCANLIB_NAMES_OF(owner, layout)                                                        \
    static constexpr std::string_view names_owner = #owner;                                    \
    static constexpr std::span<const field_info> names_fields{                                 \
        layout_tables::layout##_fields, std::size(layout_tables::layout##_fields) - 1};        \
    static constexpr std::span<const field_info> names_elements{                               \
        layout_tables::layout##_elements, std::size(layout_tables::layout##_elements) - 1};

#define SCANLIB_NAMES(layout)                                                                  \
    template <class V>                                                                         \
    struct field_names<layout_index::layout, V> {                                              \
        SCANLIB_NAMES_OF(layout, layout)

#define SCANLIB_TYPE_NAMES(packet, of_layout)                                                  \
    template <class V>                                                                         \
    struct packet_names<catalogue_index::packet, V> {                                          \
        static_assert(packet_layouts[catalogue_index::packet].layout == layout_index::of_layout, \
                      "field_names.def: " #packet " has another layout than " #of_layout);     \
        SCANLIB_NAMES_OF(packet, of_layout)

// Checks shared by the three row kinds: the row sits in its owner's block, the
// layout has the field, and the row's place is the one of layouts.def. A second
// row of one name in a block declares name_field twice.
#define SCANLIB_NAME_ROW(owner, n, name, rows, what, row)                                      \
    static_assert(names_owner == #owner,                                                       \
                  "field_names.def: " #owner "." #name " lies in another block");              \
    static_assert(n >= 1 && n <= rows.size(), "field_names.def: " #owner " has no " what " " #n); \
    static_assert(rows[n >= 1 && n <= rows.size() ? n - 1 : 0] == row,                         \
                  "field_names.def: " #owner "." #name " is not where layouts.def has it");    \
    using name##_field = field_of<row>;

#define SCANLIB_FIELD_NAME(owner, n, name, k, w, b)                                            \
    SCANLIB_NAME_ROW(owner, n, name, names_fields, "field", (field_info{field_kind::k, w, 0, b})) \
    decltype(auto) name() const noexcept { return static_cast<const V&>(*this).f##n(); }      \
    static void put_##name(std::uint32_t* body, typename name##_field::value_type v) noexcept \
    {                                                                                          \
        V::put_f##n(body, v);                                                                  \
    }

#define SCANLIB_ARRAY_NAME(owner, n, name, k, w, c, b)                                         \
    SCANLIB_NAME_ROW(owner, n, name, names_fields, "field", (field_info{field_kind::k, w, c, b})) \
    decltype(auto) name(std::uint64_t j) const noexcept                                       \
    {                                                                                          \
        return static_cast<const V&>(*this).f##n(j);                                           \
    }                                                                                          \
    std::string name##_text() const { return static_cast<const V&>(*this).f##n##_text(); }    \
    static void put_##name(std::uint32_t* body, std::uint64_t j,                               \
                           typename name##_field::value_type v) noexcept                       \
    {                                                                                          \
        V::put_f##n(body, j, v);                                                               \
    }

#define SCANLIB_ELEMENT_NAME(owner, n, name, k, w, o)                                          \
    SCANLIB_NAME_ROW(owner, n, name, names_elements, "element field",                          \
                     (field_info{field_kind::k, w, 0, o}))                                     \
    decltype(auto) name(std::uint64_t i) const noexcept                                       \
    {                                                                                          \
        return static_cast<const V&>(*this).e##n(i);                                           \
    }                                                                                          \
    static void put_##name(std::uint32_t* body, std::uint64_t i,                               \
                           typename name##_field::value_type v) noexcept                       \
    {                                                                                          \
        V::put_e##n(body, i, v);                                                               \
    }

#define SCANLIB_NAMES_END(layout)                                                              \
    }                                                                                          \
    ;
#define SCANLIB_TYPE_NAMES_END(type) SCANLIB_NAMES_END(type)
#include "packets/field_names.def"
#undef SCANLIB_NAMES_OF
#undef SCANLIB_NAME_ROW

#define SCANLIB_VIEW_BASE_fixed(F, E) fixed_view<F>
#define SCANLIB_VIEW_BASE_sequence(F, E) sequence_view<F, E>
#define SCANLIB_VIEW_BASE_utf8seq(F, E) utf8seq_view
#define SCANLIB_VIEW_BASE_empty(F, E) empty_view

#define SCANLIB_LAYOUT(layout, k_, F, E)                                                       \
    struct layout##_view : SCANLIB_VIEW_BASE_##k_(F, E),                                       \
                           field_names<layout_index::layout, layout##_view> {                  \
        static constexpr std::string_view name = #layout;                                      \
        static constexpr std::span<const field_info> fields{                                   \
            layout_tables::layout##_fields, std::size(layout_tables::layout##_fields) - 1};    \
        static constexpr std::span<const field_info> elements{                                 \
            layout_tables::layout##_elements, std::size(layout_tables::layout##_elements) - 1};

#define SCANLIB_FIELD(layout, n, k, w, b)                                                      \
    using f##n##_field = field<field_kind::k, w, b>;                                           \
    static f##n##_field field_type(field_number<n>);                                           \
    f##n##_field::value_type f##n() const noexcept { return f##n##_field::get(cursor); }       \
    static void put_f##n(std::uint32_t* body, f##n##_field::value_type v) noexcept             \
    {                                                                                          \
        f##n##_field::put(body, v);                                                            \
    }

#define SCANLIB_ARRAY_TEXT_u(n)
#define SCANLIB_ARRAY_TEXT_s(n)
#define SCANLIB_ARRAY_TEXT_f(n)
#define SCANLIB_ARRAY_TEXT_c(n)                                                                \
    std::string f##n##_text() const { return f##n##_field::text(cursor); }

#define SCANLIB_ARRAY(layout, n, k, w, c, b)                                                   \
    using f##n##_field = field<field_kind::k, w, b, c>;                                        \
    static f##n##_field field_type(field_number<n>);                                           \
    f##n##_field::value_type f##n(std::uint64_t j) const noexcept                              \
    {                                                                                          \
        return f##n##_field::get(cursor, j);                                                   \
    }                                                                                          \
    static void put_f##n(std::uint32_t* body, std::uint64_t j,                                 \
                         f##n##_field::value_type v) noexcept                                  \
    {                                                                                          \
        f##n##_field::put(body, j, v);                                                         \
    }                                                                                          \
    SCANLIB_ARRAY_TEXT_##k(n)

#define SCANLIB_ELEMENT(layout, n, k, w, o)                                                    \
    using e##n##_field = field<field_kind::k, w, o>;                                           \
    static e##n##_field element_type(field_number<n>);                                         \
    e##n##_field::value_type e##n(std::uint64_t i) const noexcept                              \
    {                                                                                          \
        return e##n##_field::get(element(i));                                                  \
    }                                                                                          \
    static void put_e##n(std::uint32_t* body, std::uint64_t i,                                 \
                         e##n##_field::value_type v) noexcept                                  \
    {                                                                                          \
        put_element<e##n##_field>(body, i, v);                                                 \
    }

#define SCANLIB_BUILDER_fixed(layout)                                                          \
    constexpr layout##_view make_##layout##_view(const std::uint32_t* begin) noexcept          \
    {                                                                                          \
        return make_view<layout##_view>(begin, nullptr, true);                                 \
    }
#define SCANLIB_BUILDER_empty(layout) SCANLIB_BUILDER_fixed(layout)
#define SCANLIB_BUILDER_sequence(layout)                                                       \
    constexpr layout##_view make_##layout##_view(const std::uint32_t* begin,                   \
                                                 const std::uint32_t* end, bool touched)       \
    {                                                                                          \
        return make_view<layout##_view>(begin, end, touched);                                  \
    }
#define SCANLIB_BUILDER_utf8seq(layout) SCANLIB_BUILDER_sequence(layout)

#define SCANLIB_LAYOUT_END(layout, k_)                                                         \
    }                                                                                          \
    ;                                                                                          \
    SCANLIB_BUILDER_##k_(layout) inline const std::uint32_t* layout##_extent(                  \
        const layout##_view& v) noexcept                                                       \
    {                                                                                          \
        return v.extent();                                                                     \
    }

#include "packets/layouts.def"

#undef SCANLIB_ARRAY_TEXT_u
#undef SCANLIB_ARRAY_TEXT_s
#undef SCANLIB_ARRAY_TEXT_f
#undef SCANLIB_ARRAY_TEXT_c
#undef SCANLIB_BUILDER_fixed
#undef SCANLIB_BUILDER_empty
#undef SCANLIB_BUILDER_sequence
#undef SCANLIB_BUILDER_utf8seq
#undef SCANLIB_VIEW_BASE_fixed
#undef SCANLIB_VIEW_BASE_sequence
#undef SCANLIB_VIEW_BASE_utf8seq
#undef SCANLIB_VIEW_BASE_empty

// The view of every packet type with names of its own: its layout's view with
// those names, and nothing else, so that it costs what the layout's view does.
#define SCANLIB_TYPE_NAMES(packet, of_layout)                                                  \
    struct packet##_packet_view : of_layout##_view,                                            \
                                  packet_names<catalogue_index::packet, packet##_packet_view> {}; \
    static_assert(sizeof(packet##_packet_view) == sizeof(of_layout##_view));
#define SCANLIB_SAME_NAMES(packet, named_packet)                                               \
    static_assert(packet_layouts[catalogue_index::packet].layout ==                            \
                      packet_layouts[catalogue_index::named_packet].layout,                    \
                  "field_names.def: " #packet " shares the names of a type of another layout"); \
    static_assert(std::is_same_v<packet_view_t<catalogue_index::packet>,                       \
                                 named_packet##_packet_view>,                                  \
                  "field_names.def: " #packet " comes before the names it shares");
#include "packets/field_names.def"

// The layouts as data, in the order of layouts.def.
struct layout_info {
    std::string_view name;
    layout_kind kind;
    std::uint32_t fixed_bits;
    std::uint32_t element_bits;
    std::span<const field_info> fields;
    std::span<const field_info> elements;
};

inline constexpr layout_info layout_table[] = {
#define SCANLIB_LAYOUT(layout, k_, F, E)                                                       \
    {layout##_view::name, layout##_view::kind,   layout##_view::fixed_bits,                    \
     layout##_view::element_bits, layout##_view::fields, layout##_view::elements},
#include "packets/layouts.def"
};
inline constexpr int layout_count = static_cast<int>(std::size(layout_table));

// Calls fn(std::type_identity<X_view>{}) for every layout X.
template <class Fn>
constexpr void for_each_layout_view(Fn&& fn)
{
#define SCANLIB_LAYOUT(layout, k_, F, E) fn(std::type_identity<layout##_view>{});
#include "packets/layouts.def"
}

template <packet_index I>
struct packet_layout_of;

#define SCANLIB_PACKET(index, name, id, version, layout, max, run)                             \
    template <>                                                                                \
    struct packet_layout_of<index> {                                                           \
        using view = layout##_view;                                                            \
        static constexpr std::uint64_t max_elements = max;                                     \
    };
#include "packets/catalogue.def"


} // namespace scanlib
