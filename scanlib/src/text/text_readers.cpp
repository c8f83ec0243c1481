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

using traits = std::istream::traits_type;

// The next character, left in the stream; eof at the end of the input, which (unlike
// peek) leaves the stream good: the normal text of json_parameters ends with the input.
traits::int_type next_char(std::istream& in)
{
    return in.good() ? in.rdbuf()->sgetc() : traits::eof();
}

// Takes the next character as it stands (no white space skipped); failbit unless it is
// `expected`.
void expect_exact(std::istream& in, char expected)
{
    char ch = 0;
    if (in.get(ch) && ch != expected)
        in.setstate(std::ios_base::failbit);
}

// A character text is whole when its line ends right after it, or, in the normal
// form, the input. In the flat form a character that ends the input fails the read,
// as the last number of any packet does: so the flat text of an empty sequence
// followed by its line end, ", \n", does not read as the one character '\n'.
void expect_text_end(std::istream& in)
{
    const traits::int_type next = next_char(in);
    if (next == '\n' || (next == traits::eof() && !is_flat(in)))
        return;
    in.setstate(next == traits::eof() ? std::ios_base::eofbit | std::ios_base::failbit
                                      : std::ios_base::failbit);
}

// Characters are data, white space included, so they are read in the writer's exact
// form: flat, every character after ", "; normal, "[" then "{" character "}" joined by
// ", " and "]". Any other text fails, so does a character beyond the capacity.
template <class View>
void read_char_sequence(std::istream& in, View& view, std::uint32_t* body)
{
    using element = decltype(View::element_type(field_number<1>{}));
    static_assert(View::elements.size() == 1 && element::info.kind == field_kind::c);
    const bool brackets = !is_flat(in);
    sequence_cursor& seq = view.seq;
    seq.size = 0;
    if (brackets)
        in >> ',' >> '[';
    while (in.good()) {
        const traits::int_type next = next_char(in);
        if (brackets ? next == ']' : next != ',')
            break;
        if (seq.size >= static_cast<std::uint64_t>(seq.capacity)) {
            in.setstate(std::ios_base::failbit);
            break;
        }
        if (!brackets || seq.size > 0) {
            expect_exact(in, ',');
            expect_exact(in, ' ');
        }
        if (brackets)
            expect_exact(in, '{');
        char ch = 0;
        if (!in.get(ch))
            break;
        if (brackets)
            expect_exact(in, '}');
        const std::uint64_t i = seq.size++;
        seq.note(i);
        View::template put_element<element>(body, i, ch);
    }
    if (brackets)
        expect_exact(in, ']');
    expect_text_end(in);
}

// The text of json_parameters, after its number: flat, every character after ", " as
// for a character sequence; normal, ", " and then the characters as they stand, up to
// the end of the input (the writer marks no end). A NUL cannot be part of the text,
// which ends at the first one.
void read_utf8_text(std::istream& in, utf8seq_view& view, std::uint32_t* body)
{
    utf8seq_cursor& text = view.text;
    text.size = 0;
    const bool flat_form = is_flat(in);
    if (!flat_form) {
        in >> ',';
        expect_exact(in, ' ');
    }
    while (in.good()) {
        const traits::int_type next = next_char(in);
        if (flat_form ? next != ',' : next == traits::eof())
            break;
        if (text.size >= static_cast<std::uint64_t>(text.capacity)) {
            in.setstate(std::ios_base::failbit);
            break;
        }
        if (flat_form) {
            expect_exact(in, ',');
            expect_exact(in, ' ');
        }
        char ch = 0;
        if (!in.get(ch))
            break;
        if (ch == '\0') {
            in.setstate(std::ios_base::failbit);
            break;
        }
        utf8seq_view::put_character(body, text.size++, ch);
    }
    expect_text_end(in);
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
    if constexpr (View::kind == layout_kind::utf8seq)
        read_utf8_text(in, view, body);
    else if constexpr (View::kind == layout_kind::sequence) {
        if constexpr (View::elements[0].kind == field_kind::c)
            read_char_sequence(in, view, body);
        else
            read_sequence(in, view, body);
    }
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
