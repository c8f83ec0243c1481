// Arbitrary text read as packet text: a body of the packet type chosen by the
// input (read_packet_text), or an identity and the body it opens (read_packet),
// in the normal or the flat form. Reading may fail (the stream's state says so)
// or raise the text reader's exceptions; a text that reads must write a text that
// reads back to the same words and writes the same text again. Anything else is
// a finding.

#include "fuzz_support.hpp"
#include "packets/catalogue.hpp"
#include "packets/views.hpp"
#include "text/format_slots.hpp"
#include "text/packet_id_text.hpp"
#include "text/packet_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace scanlib;

namespace {

struct body {
    packet_id id;
    std::vector<std::uint32_t> words;
};

// The packet's text as the writer makes it, with its identity when asked.
std::string text_of(const body& b, bool flat, bool with_identity)
{
    std::ostringstream out;
    if (flat)
        out << scanlib::flat;
    if (with_identity)
        out << b.id;
    const std::uint32_t* begin = b.words.data();
    if (!write_packet_text(begin, begin + b.words.size(), b.id.id, b.id.version, out))
        fuzz_support::wrong_result("the writer failed on words the reader gave");
    return out.str();
}

// What follows a packet's text where the reader needs it: in a file of packet
// texts the line end and the next line, so that neither a number nor a body of
// no words meets the end of the input. Only the normal text of a character
// payload (json_parameters) runs to the end of the input, so nothing may follow.
std::string_view text_end(const packet_id& id, bool flat)
{
    const int layout = packet_layouts[static_cast<std::size_t>(packet_index_of(id))].layout;
    const bool to_the_end =
        !flat && layout >= 0 && layout_table[layout].kind == layout_kind::utf8seq;
    return to_the_end ? "" : "\n;";
}

// Reads a body from `text` followed by `end`; false when the text does not read.
bool read_body(std::string_view text, std::string_view end, bool flat, bool with_identity,
               body& b)
{
    std::istringstream in(std::string(text) + std::string(end));
    if (flat)
        in >> scanlib::flat;
    if (with_identity) {
        // The identity as read: an "unknown" one reads as (0, 0), its body as raw words.
        packet_record record;
        if (!(in >> b.id >> record))
            return false;
        b.words.assign(record.begin, record.end);
        return true;
    }
    return read_packet_text(b.words, b.id.id, b.id.version, in);
}

// The text with every byte outside printable ASCII as \xNN, so that a report
// shows all of it (a NUL would end it).
std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

// What a report needs to reproduce the case by hand.
std::string describe(const fuzz_support::text_input& input, const body& read,
                     const std::string& written)
{
    std::ostringstream out;
    out << (input.flat ? "flat" : "normal") << " form, "
        << (input.with_identity ? "read_packet" : "read_packet_text of ")
        << (input.with_identity ? "" : std::string(packet_catalogue[input.catalogue_index].name))
        << "\ninput: \"" << escaped(input.text) << "\"\nread: " << read.id.id << "."
        << read.id.version << " [" << std::hex;
    for (const std::uint32_t w : read.words)
        out << " " << w;
    out << " ]\nwritten: \"" << escaped(written) << "\"";
    return out.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz_support::text_input input = fuzz_support::split_text_input(data, size);
    if (size < 3)
        return 0;
    const packet_catalogue_entry& type = packet_catalogue[input.catalogue_index];
    body first{{type.id, type.version}, {}};
    try {
        // Read with its identity, the type is not known before.
        const std::string_view end = input.with_identity ? "\n;" : text_end(first.id, input.flat);
        if (!read_body(input.text, end, input.flat, input.with_identity, first))
            return 0;
    } catch (const std::range_error&) {
        return 0;
    }

    std::string written;
    try {
        written = text_of(first, input.flat, input.with_identity);
    } catch (const std::exception& e) {
        fuzz_support::wrong_result(std::string("the writer refuses what the reader gave: ") +
                                   e.what() + "\n" + describe(input, first, ""));
    }
    // The flat text of an empty sequence is nothing after the last ", ", which
    // the reader cannot take back.
    if (input.flat && written.ends_with(", "))
        return 0;
    body second{first.id, {}};
    if (!read_body(written, text_end(first.id, input.flat), input.flat, input.with_identity,
                   second))
        fuzz_support::wrong_result("the written text does not read back\n" +
                                   describe(input, first, written));
    if (second.id != first.id || second.words != first.words)
        fuzz_support::wrong_result("the written text reads back to other words\n" +
                                   describe(input, first, written));
    if (text_of(second, input.flat, input.with_identity) != written)
        fuzz_support::wrong_result("the text read back writes another text\n" +
                                   describe(input, first, written));
    return 0;
}
