#include "text/text_readers.hpp"

#include "text/format_slots.hpp"
#include "text/field_readers.hpp"
#include "text/text_stream.hpp"

#include <cstddef>
#include <utility>

namespace scanlib {
namespace {

template <class View, std::size_t... N>
void read_fixed_fields(std::istream& in, [[maybe_unused]] std::uint32_t* body,
                       std::index_sequence<N...>)
{
    ((in >> ',', read_field<decltype(View::field_type(field_number<N + 1>{}))>(in, body)), ...);
}

// The fields of one element: the first bare, every further one after ','.
template <class View, std::size_t... N>
void read_element(std::istream& in, std::uint32_t* body, std::uint64_t element_bit,
                  std::index_sequence<N...>)
{
    ((N > 0 ? void(in >> ',') : void(),
      read_field<decltype(View::element_type(field_number<N + 1>{}))>(in, body, element_bit)),
     ...);
}

template <class View>
void read_sequence(std::istream& in, View& view, std::uint32_t* body)
{
    const bool brackets = !is_flat(in);
    if (brackets)
        in >> ',' >> '[' >> std::ws;
    sequence_cursor& seq = view.seq;
    seq.size = 0;
    while (in.good()) {
        const std::istream::int_type next = in.peek();
        if (next != ',' && next != '{')
            break;
        if (seq.size >= static_cast<std::uint64_t>(seq.capacity)) {
            // more elements than the packet type holds
            in.setstate(std::ios_base::failbit);
            break;
        }
        const std::uint64_t i = seq.size++;
        in >> (brackets ? '{' : ',');
        seq.note(i);
        read_element<View>(in, body, View::element_bit(i),
                           std::make_index_sequence<View::elements.size()>{});
        if (brackets) {
            in >> '}';
            if (in.peek() == ',')
                in.ignore();
            in >> std::ws;
        }
    }
    if (brackets)
        in >> ']';
}

template <class View>
std::istream& read_layout_fields(std::istream& in, View& view)
{
    stream_buffer_lock lock(in);
    const std::istream::sentry ok(in);
    if (!ok)
        return in;
    // The view's words are the caller's writable buffer.
    std::uint32_t* body = const_cast<std::uint32_t*>(view.cursor.word);
    read_fixed_fields<View>(in, body, std::make_index_sequence<View::fields.size()>{});
    if constexpr (View::kind == layout_kind::sequence)
        read_sequence(in, view, body);
    return in;
}

} // namespace

#define SCANLIB_TEXT_READER_fixed(layout)                                                      \
    std::istream& read_text_##layout(std::istream& in, layout##_view& view)                    \
    {                                                                                          \
        return read_layout_fields(in, view);                                                   \
    }
#define SCANLIB_TEXT_READER_sequence(layout) SCANLIB_TEXT_READER_fixed(layout)
#define SCANLIB_TEXT_READER_utf8seq(layout) SCANLIB_TEXT_READER_fixed(layout)
#define SCANLIB_TEXT_READER_empty(layout)
#define SCANLIB_LAYOUT_END(layout, kind) SCANLIB_TEXT_READER_##kind(layout)
#include "packets/layouts.def"
#undef SCANLIB_TEXT_READER_fixed
#undef SCANLIB_TEXT_READER_sequence
#undef SCANLIB_TEXT_READER_utf8seq
#undef SCANLIB_TEXT_READER_empty

} // namespace scanlib
