/*
 * Prints and parses a packet's identity. It uses either the named form, a catalogue name then
 * id.version in parentheses, or the flat form of id and version, as the stream's flat flag
 * selects. Each direction records the numbers in the stream's iword slots, where the body reader
 * that follows finds them. Reading also sets the raw-body slot.
 */
#include "text/packet_id_text.hpp"

#include "text/format_slots.hpp"
#include "text/text_stream.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace scanlib {
namespace {

std::string_view catalogue_name(const packet_id& id)
{
    return packet_catalogue[static_cast<std::size_t>(packet_index_of(id))].name;
}

void record_identity(std::ios_base& stream, std::uint32_t id, std::uint32_t version)
{
    stream.iword(packet_id_iword) = static_cast<long>(id);
    stream.iword(packet_version_iword) = static_cast<long>(version);
}

} // namespace

std::ostream& operator<<(std::ostream& os, const packet_id& id)
{
    const text_output_guard frame(os);
    // If the output frame is not open, nothing is printed and the slots keep their old values.
    if (!frame)
        return os;
    if (is_flat(os))
        os << id.id << ", " << id.version;
    else
        os << catalogue_name(id) << " (" << id.id << '.' << id.version << ')';
    record_identity(os, id.id, id.version);
    return os;
}

std::istream& operator>>(std::istream& in, packet_id& target)
{
    stream_buffer_lock lock(in);
    const std::istream::sentry ok(in);
    if (!ok)
        return in;

    std::uint32_t id = 0;
    std::uint32_t version = 0;
    std::string name;
    // Only the form selected by the flag is accepted, so a named identity read from a flat stream
    // fails.
    const bool flat_form = is_flat(in);
    if (flat_form)
        in >> id >> ',' >> version;
    else
        in >> name >> '(' >> id >> '.' >> version >> ')';

    // good() and not just !fail(): a number that ran into the end of the input
    // may have been cut short, so the identity does not count.
    if (in.good() && (flat_form || name == catalogue_name({id, version}))) {
        target = {id, version};
        record_identity(in, id, version);
        in.iword(raw_body_iword) = 0;
    } else if (in.good() && name == "unknown") {
        target = {0, 0};
        record_identity(in, id, version);
        in.iword(raw_body_iword) = 1;
    } else {
        // The target and the slots stay as they were, so the slots still hold the previous
        // identity.
        in.setstate(std::ios_base::failbit);
    }
    return in;
}

} // namespace scanlib
