#pragma once

// The text readers of the packet layouts, generated from the layout table like the
// text writers: one read_text_<layout> per layout with fields, shared by every
// packet type of that layout. Each reads the layout's fields in table order, each
// after ',', in the forms of field_readers.hpp, and stores them through the view:
// a write view over a zeroed body whose cursor is the body start at bit 0.
//
// A trailing sequence reads as
//   normal  "," "[" then elements "{" fields "}", each optionally followed by one ","
//           and by white space, then "]"
//   flat    the fields of every element, each after ","; the list goes on while the
//           character right after a value is ','
// The view's sequence size counts the elements begun, its max_index and touched
// flag give the extent; an element beyond the view's capacity fails the stream
// instead of being stored.
//
// Characters are data (a blank, a comma or a NUL among them), so a sequence of
// characters (rxp_parameters) and the text of json_parameters read only in the exact
// form the writer prints, and must end with the input or its line; see
// text_readers.cpp.
// read_packet_text (packet_text.hpp) is the way in.

#include "packets/views.hpp"

#include <istream>

namespace scanlib {

#define SCANLIB_TEXT_READER_fixed(layout)                                                      \
    std::istream& read_text_##layout(std::istream& in, layout##_view& view);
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
