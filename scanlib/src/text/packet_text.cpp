#include "text/packet_text.hpp"

#include "packets/catalogue.hpp"
#include "text/text_writers.hpp"

#include <array>
#include <ios>
#include <ostream>
#include <stdexcept>

namespace scanlib {
namespace {

using body_writer = void (*)(const std::uint32_t*, const std::uint32_t*, std::ostream&);

// Builds the view before anything is printed, so a body too short for it leaves
// the stream untouched. Fixed fields are read without looking at the body's end,
// so a body cut short of them is refused like a short sequence body.
template <class View, std::ostream& (*Writer)(std::ostream&, const View&)>
void write_body(const std::uint32_t* begin, const std::uint32_t* end, std::ostream& os)
{
    const View view = make_view<View>(begin, end, true);
    if (end - begin < static_cast<std::ptrdiff_t>(View::fixed_words))
        throw std::range_error("Missing data for sequence.");
    Writer(os, view);
}

void write_nothing(const std::uint32_t*, const std::uint32_t*, std::ostream&) {}

#define SCANLIB_BODY_WRITER_fixed(layout) &write_body<layout##_view, &write_text_##layout>
#define SCANLIB_BODY_WRITER_sequence(layout) SCANLIB_BODY_WRITER_fixed(layout)
#define SCANLIB_BODY_WRITER_utf8seq(layout) SCANLIB_BODY_WRITER_fixed(layout)
#define SCANLIB_BODY_WRITER_empty(layout) &write_nothing

#define SCANLIB_LAYOUT(layout, kind, F, E)                                                     \
    constexpr body_writer layout##_body_writer = SCANLIB_BODY_WRITER_##kind(layout);
#include "packets/layouts.def"
#undef SCANLIB_BODY_WRITER_fixed
#undef SCANLIB_BODY_WRITER_sequence
#undef SCANLIB_BODY_WRITER_utf8seq
#undef SCANLIB_BODY_WRITER_empty

// The writer of every catalogue index; index 0 takes the raw-word path.
constexpr std::array<body_writer, packet_catalogue_size> body_writers{{
    nullptr,
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run) layout##_body_writer,
#include "packets/catalogue.def"
}};

void write_raw_words(const std::uint32_t* begin, const std::uint32_t* end, std::ostream& os)
{
    const std::ios_base::fmtflags saved = os.flags();
    os.setf(std::ios_base::showbase);
    os.setf(std::ios_base::hex, std::ios_base::basefield);
    try {
        for (const std::uint32_t* w = begin; w < end; ++w)
            os << ", " << *w;
    } catch (...) {
        os.flags(saved);
        throw;
    }
    os.flags(saved);
}

} // namespace

bool write_packet_text(const std::uint32_t* begin, const std::uint32_t* end, std::uint32_t id,
                       std::uint32_t version, std::ostream& os)
{
    const packet_index index = packet_index_of({id, version});
    if (index == catalogue_index::unknown)
        write_raw_words(begin, end, os);
    else
        body_writers[static_cast<std::size_t>(index)](begin, end, os);
    return os.good();
}

} // namespace scanlib
