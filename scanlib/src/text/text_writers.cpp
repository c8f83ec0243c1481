/*
 * Generates one text writer per layout of the layout table: each entry's SCANLIB_LAYOUT_END
 * expands by its kind, so fixed, sequence and utf8seq layouts share one body and an empty layout
 * gets no writer.
 */
#include "text/text_writers.hpp"

#include "text/field_printers.hpp"
#include "text/text_stream.hpp"

namespace scanlib {

// The frame sets decimal and 16-digit scientific output and restores the caller's format
// afterwards; when the stream is not good, no field is printed.
#define SCANLIB_TEXT_WRITER_fixed(layout)                                                      \
    std::ostream& write_text_##layout(std::ostream& os, const layout##_view& view)             \
    {                                                                                          \
        if (const text_output_guard frame{os})                                                 \
            write_layout_fields(os, view);                                                     \
        return os;                                                                             \
    }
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
