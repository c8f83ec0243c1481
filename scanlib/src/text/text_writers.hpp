#pragma once

// The text writers of the packet layouts, generated from the layout table: one
// write_text_<layout> per layout with fields (the layout without fields has none),
// shared by every packet type of that layout. Each opens the output frame and
// prints the layout's fields in table order, each after ", ", in the forms of
// field_printers.hpp. write_packet_text (packet_text.hpp) is the way in.

#include "packets/views.hpp"

#include <ostream>

namespace scanlib {

#define SCANLIB_TEXT_WRITER_fixed(layout)                                                      \
    std::ostream& write_text_##layout(std::ostream& os, const layout##_view& view);
#define SCANLIB_TEXT_WRITER_sequence(layout) SCANLIB_TEXT_WRITER_fixed(layout)
#define SCANLIB_TEXT_WRITER_utf8seq(layout) SCANLIB_TEXT_WRITER_fixed(layout)
#define SCANLIB_TEXT_WRITER_empty(layout)
#define SCANLIB_LAYOUT_END(layout, kind) SCANLIB_TEXT_WRITER_##kind(layout)
#include "packets/layouts.def"
#undef SCANLIB_TEXT_WRITER_fixed
#undef SCANLIB_TEXT_WRITER_sequence
#undef SCANLIB_TEXT_WRITER_utf8seq
#undef SCANLIB_TEXT_WRITER_empty

} // namespace scanlib
