#include "packets/catalogue.hpp"
#include "text/format_slots.hpp"
#include "text/packet_text.hpp"
#include "text/text_readers.hpp"
#include "text/text_stream.hpp"

#include <algorithm>
#include <array>
#include <ios>
#include <istream>

namespace scanlib {
namespace {

using body_reader = void (*)(std::vector<std::uint32_t>&, std::istream&);

// The words of a json_parameters body read from text: its number and up to 1000004
// characters.
constexpr std::size_t utf8_text_buffer_words = 250002;

// The buffer is the largest body the packet type declares: the fixed part and its
// maximum of elements, in whole words. It is sized once, zeroed, and cut to the
// view's extent afterwards, whether or not the text read well. The view's capacity,
// the elements that fit in it, bounds the sequence: a text with more fails. (A
// maximum that ends inside a word leaves room for a few elements more: the writer
// prints them, as zeros, for a body of the maximum, so they have to read back.)
template <class View, std::istream& (*Reader)(std::istream&, View&), std::uint64_t Max>
void read_body(std::vector<std::uint32_t>& words, std::istream& in)
{
    std::size_t size = (View::fixed_bits + Max * View::element_bits + 31) / 32;
    if constexpr (View::kind == layout_kind::utf8seq)
        size = utf8_text_buffer_words;
    words.assign(size, 0);
    View view = make_view<View>(words.data(), words.data() + words.size(), false);
    Reader(in, view);
    std::size_t kept = static_cast<std::size_t>(view.extent() - words.data());
    if constexpr (View::kind == layout_kind::utf8seq)
        kept = std::max<std::size_t>(kept, View::fixed_words + 1); // an empty text keeps its NUL
    words.resize(kept);
}

void read_nothing(std::vector<std::uint32_t>& words, std::istream&) { words.clear(); }

#define SCANLIB_BODY_READER_fixed(layout, max)                                                 \
    &read_body<layout##_view, &read_text_##layout, max>
#define SCANLIB_BODY_READER_sequence(layout, max) SCANLIB_BODY_READER_fixed(layout, max)
#define SCANLIB_BODY_READER_utf8seq(layout, max) SCANLIB_BODY_READER_fixed(layout, max)
#define SCANLIB_BODY_READER_empty(layout, max) &read_nothing

#define SCANLIB_LAYOUT(layout, kind, F, E)                                                     \
    template <std::uint64_t Max>                                                               \
    constexpr body_reader layout##_body_reader = SCANLIB_BODY_READER_##kind(layout, Max);
#include "packets/layouts.def"
#undef SCANLIB_BODY_READER_fixed
#undef SCANLIB_BODY_READER_sequence
#undef SCANLIB_BODY_READER_utf8seq
#undef SCANLIB_BODY_READER_empty

// The reader of every catalogue index; index 0 takes the raw-word path.
constexpr std::array<body_reader, packet_catalogue_size> body_readers{{
    nullptr,
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    layout##_body_reader<max_elements>,
#include "packets/catalogue.def"
}};

// Restores a stream's format flags however the raw-word read ends.
class saved_flags {
public:
    explicit saved_flags(std::ios_base& s) : stream_(s), flags_(s.flags()) {}
    ~saved_flags() { stream_.flags(flags_); }
    saved_flags(const saved_flags&) = delete;
    saved_flags& operator=(const saved_flags&) = delete;

private:
    std::ios_base& stream_;
    std::ios_base::fmtflags flags_;
};

void read_raw_words(std::vector<std::uint32_t>& words, std::istream& in)
{
    stream_buffer_lock lock(in);
    const std::istream::sentry ok(in);
    if (!ok)
        return;
    const saved_flags saved(in);
    in.setf(std::ios_base::hex, std::ios_base::basefield);
    while (in.good() && in.peek() == ',') {
        std::uint32_t word = 0;
        if (in >> ',' >> word)
            words.push_back(word);
    }
}

} // namespace

bool read_packet_text(std::vector<std::uint32_t>& words, std::uint32_t id,
                      std::uint32_t version, std::istream& in)
{
    const packet_index index = packet_index_of({id, version});
    if (index == catalogue_index::unknown)
        read_raw_words(words, in);
    else
        body_readers[static_cast<std::size_t>(index)](words, in);
    return in.good();
}

std::istream& read_packet(std::istream& in, packet_record& record)
{
    const bool raw = in.iword(raw_body_iword) != 0;
    const auto id = static_cast<std::uint32_t>(in.iword(packet_id_iword));
    const auto version = static_cast<std::uint32_t>(in.iword(packet_version_iword));
    std::vector<std::uint32_t> words;
    if (read_packet_text(words, raw ? 0 : id, raw ? 0 : version, in)) {
        record.assign(std::move(words));
        record.id = id;
        record.version = version;
    } else {
        record.assign({});
        record.id = 0;
        record.version = 0;
        in.setstate(std::ios_base::failbit);
    }
    return in;
}

std::istream& operator>>(std::istream& in, packet_record& record)
{
    return read_packet(in, record);
}

} // namespace scanlib
