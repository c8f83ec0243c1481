// The override driver and its rules: verifying the packets an override file names,
// replacing, deleting and appending packets. Packets are compared and built through
// their flat text form, so an override file names fields by their place in it.

#include "json_tree.hpp"

#include "override/pxp_override.hpp"

#include "input/connection.hpp"
#include "override/rxp_stream.hpp"
#include "packets/header_packet.hpp"
#include "packets/packet_set.hpp"
#include "text/format_slots.hpp"
#include "text/packet_id_text.hpp"
#include "text/packet_text.hpp"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace scanlib {
namespace {

using boost::property_tree::ptree;

constexpr packet_id context_end_id{21, 1};
// First body word of the context_end that closes the context of `header` (1.0).
constexpr std::uint32_t header_context = 0x00010000;
constexpr std::uint16_t raw_block_bytes = 8192;
// The JSON reader descends once per nesting level on the call stack; override files
// nest a handful of levels.
constexpr int max_json_nesting = 256;

// An "ID" list or a "contentID" pair: the first and the last child as integers,
// -1 for a text that is not one. A list without children names nothing.
int int_value(const ptree& node) { return node.get_value<int>(-1); }
int first_int(const ptree& list) { return list.empty() ? -1 : int_value(list.front().second); }
int last_int(const ptree& list) { return list.empty() ? -1 : int_value(list.back().second); }

// A negative version matches every version; a negative id none.
bool identifies(const ptree& id_list, const packet_id& id)
{
    const int c = first_int(id_list);
    const int v = last_int(id_list);
    return c >= 0 && static_cast<std::uint32_t>(c) == id.id &&
           (v < 0 || static_cast<std::uint32_t>(v) == id.version);
}

// A packet type as errors name it: "hk_rng (57.0)".
std::string packet_name(const packet_id& id)
{
    return std::string(packet_catalogue[static_cast<std::size_t>(packet_index_of(id))].name) +
           " (" + std::to_string(id.id) + "." + std::to_string(id.version) + ")";
}

// The entries of an override list keyed by their place in it ("packets" 1, 2, ...), by
// which errors name them; every other use of the list goes by the entries alone.
ptree numbered(const ptree& list)
{
    ptree entries;
    std::size_t n = 0;
    for (const auto& [key, entry] : list)
        entries.push_back({std::to_string(++n), entry});
    return entries;
}

// The field texts of one packet, made only when an entry needs them. A packet too
// short for its fields has none; the entry that asked for them is named, because the
// same scan reads without it.
class lazy_fields {
public:
    lazy_fields(const packet_id& id, const packet_record& packet) : id(id), packet(packet) {}
    const std::vector<std::string>& get(std::string_view list, const std::string& entry)
    {
        if (!fields) {
            try {
                fields = packet_text_fields(id, packet);
            } catch (const std::range_error& e) {
                throw std::runtime_error("error: entry " + entry + " of \"" + std::string(list) +
                                         "\" in pxp file names packet " + packet_name(id) +
                                         ", whose body of " +
                                         std::to_string(packet.end - packet.begin) +
                                         " words is too short for its fields: " + e.what());
            }
        }
        return *fields;
    }

private:
    const packet_id& id;
    const packet_record& packet;
    std::optional<std::vector<std::string>> fields;
};

// Every pair is checked, so a bad index is reported even after a mismatch.
bool contents_hold(const ptree& content_id, lazy_fields& fields, std::string_view list,
                   const std::string& entry)
{
    bool hold = true;
    for (const auto& [key, pair] : content_id) {
        const int index = first_int(pair);
        if (index < 0)
            continue;
        const std::vector<std::string>& texts = fields.get(list, entry);
        if (static_cast<std::size_t>(index) >= texts.size())
            throw std::runtime_error("error: bad contentID in pxp file");
        if (texts[static_cast<std::size_t>(index)] != pair.back().second.data())
            hold = false;
    }
    return hold;
}

// The stream holds ids and versions of 16 bits: no catalogue id lies beyond them, and
// a version beyond them is refused rather than cut.
packet_id new_packet_id(const ptree& new_packet)
{
    const ptree& id_list = new_packet.get_child("ID");
    const int id = first_int(id_list);
    const int version = last_int(id_list);
    if (id < 0 || id > 0xFFFF)
        throw std::runtime_error("error: unknown id for new packet in pxp file");
    if (version < 0 || version > 0xFFFF)
        throw std::runtime_error("error: bad version for new packet " + std::to_string(id) +
                                 " in pxp file: \"" + id_list.back().second.data() +
                                 "\" (0 to 65535)");
    return {static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(version)};
}

// Writes the packet's flat text from the content values and reads it back. A text
// that does not read whole as packet `id` is refused, naming the packet.
packet_record build_new_packet(packet_id& id, const ptree& content)
{
    std::stringstream text;
    text << flat << id;
    for (const auto& [key, value] : content)
        text << ", " << quote_content_value(value.data());
    text << '\n';
    packet_record record;
    const packet_id wanted = id;
    text >> flat >> id;
    read_packet(text, record);
    if (!text)
        throw std::runtime_error("override: content does not match packet id: " +
                                 packet_name(wanted));
    return record;
}

// A header text up to its first NUL.
std::string_view header_text(const char (&text)[16])
{
    return {text, strnlen(text, sizeof text)};
}

bool verify_packet(const packet_id& id, const packet_record& packet, const ptree& list)
{
    for (const auto& [key, entry] : list) {
        if (!identifies(entry.get_child("ID"), id))
            continue;
        lazy_fields fields(id, packet);
        return contents_hold(entry.get_child("contentID"), fields, "file_verification", key);
    }
    return false;
}

// Uses (and removes) the first entry that identifies the packet: false deletes the
// packet, true keeps it, replaced when the entry has a new packet.
bool replace_packet(packet_id& id, packet_record& packet, ptree& list)
{
    lazy_fields fields(id, packet);
    auto chosen = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const auto existing = it->second.get_child_optional("existing_packet_identification");
        if (!existing || !identifies(existing->get_child("ID"), id))
            continue;
        if (contents_hold(existing->get_child("contentID"), fields, "packets", it->first)) {
            chosen = it;
            break;
        }
    }
    if (chosen == list.end())
        return true;

    const ptree new_packet = chosen->second.get_child("new_packet", ptree());
    if (new_packet.empty()) {
        list.erase(chosen);
        return false;
    }
    packet_id new_id = new_packet_id(new_packet);
    if (packet_index_of(new_id) == 0)
        throw std::runtime_error("error: unknown id for new packet in pxp file");
    packet_record record = build_new_packet(new_id, new_packet.get_child("content"));
    list.erase(chosen);

    if (packet_index_of(new_id) == catalogue_index::header) {
        if (packet_index_of(id) != catalogue_index::header)
            throw std::runtime_error(
                "error: cannot replace arbitrary package with a header package");
        const header_record fresh = decode_header_packet(record.begin, record.end);
        const header_record old = decode_header_packet(packet.begin, packet.end);
        if (header_text(fresh.serial) != header_text(old.serial) ||
            header_text(fresh.type_id) != header_text(old.type_id))
            throw std::runtime_error("error: cannot modify serial number or instrument type");
    }

    id = new_id;
    packet.id = record.id;
    packet.version = record.version;
    packet.assign(std::move(record.storage));
    if (new_id != packet_id{record.id, record.version})
        throw std::runtime_error("override: content does not match packet id");
    return true;
}

void append_new_packets(const ptree& list, rxp_ostream& out)
{
    for (const auto& [key, entry] : list) {
        const auto new_packet = entry.get_child_optional("new_packet");
        if (!new_packet || new_packet->empty())
            continue;
        packet_id new_id = new_packet_id(*new_packet);
        if (packet_index_of(new_id) == catalogue_index::header)
            throw std::runtime_error("error: cannot append a new header packet");
        if (packet_index_of(new_id) == 0)
            throw std::runtime_error("error: unknown id for new packet in pxp file");
        const packet_record record = build_new_packet(new_id, new_packet->get_child("content"));
        out.expect(new_id).write(record);
    }
}

// Refuses nesting the JSON reader would have to descend too deep for.
void check_nesting(const std::string& text)
{
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_nesting)
                throw boost::property_tree::json_parser_error(
                    "nesting too deep", "",
                    1 + static_cast<unsigned long>(std::count(text.begin(), text.begin() + i, '\n')));
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// The reader's errors name the override file (`file`; empty for a text given directly).
ptree parse_override(const std::string& text, const std::string& file)
{
    ptree tree;
    try {
        check_nesting(text);
        std::stringstream stream(text, std::ios_base::in | std::ios_base::out);
        boost::property_tree::read_json(stream, tree);
    } catch (const boost::property_tree::json_parser_error& e) {
        throw boost::property_tree::json_parser_error(
            e.message(), file.empty() ? std::string("override text") : file, e.line());
    }
    return tree;
}

// The rewrite ends here: the decoder keeps what it has read ahead for the raw tail.
void detach(rxp_istream& in)
{
    in.open(nullptr);
    in.close();
}

void write_all(basic_wconnection& output, const char* data, std::size_t n)
{
    while (n != 0) {
        const std::size_t taken = output.write(data, n);
        data += taken;
        n -= taken;
    }
}

} // namespace

std::vector<std::string> packet_text_fields(const packet_id& id, const packet_record& packet)
{
    std::stringstream text;
    text << flat << id;
    write_packet_text(packet.begin, packet.end, packet.id, packet.version, text);

    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    char c;
    while (text >> c) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(std::move(field));
    if (fields.size() >= 3)
        fields.erase(fields.begin(), fields.begin() + 2);
    return fields;
}

std::string quote_content_value(const std::string& value)
{
    double number;
    if (boost::conversion::try_lexical_convert(value, number))
        return value;
    return '"' + value + '"';
}

void apply_pxp_override(std::shared_ptr<basic_rconnection> input,
                        std::shared_ptr<basic_wconnection> output,
                        const std::string& override_text)
{
    const std::string file = input ? input->override_file() : std::string();
    rxp_istream in;
    in.open(std::move(input));
    rxp_ostream out;
    out.open(output);

    const ptree tree = parse_override(override_text, file);
    const ptree verification = numbered(tree.get_child("file_verification", ptree()));
    ptree overrides = numbered(tree.get_child("packets", ptree()));
    std::size_t outstanding = verification.size();

    packet_id id{0, 0};
    packet_record record;
    for (;;) {
        in.next(id);
        if (in.end || !in.is_open())
            break;
        const packet_index index = packet_index_of(id);
        if (shot_start_packets.test(static_cast<std::size_t>(index))) {
            in.get(record);
            detach(in);
            if (outstanding == 0)
                append_new_packets(overrides, out);
            out.expect(id).write(record);
        } else if (index == catalogue_index::context_end) {
            if (id != context_end_id)
                throw std::runtime_error("rxp_istream: id mismatch: expected 21.1 got " +
                                         std::to_string(id.id) + "." +
                                         std::to_string(id.version));
            in.get(record);
            // A truncated context_end has no first word: it reads as zero, as the
            // words the rewritten packet adds do.
            const std::uint32_t first = record.begin != record.end ? *record.begin : 0;
            if (first == header_context) {
                detach(in);
                if (outstanding == 0)
                    append_new_packets(overrides, out);
            }
            std::array<std::uint32_t, 9> body{first};
            packet_record rewritten;
            rewritten.id = context_end_id.id;
            rewritten.version = context_end_id.version;
            rewritten.begin = body.data();
            rewritten.end = body.data() + body.size();
            out.expect(id).write(rewritten);
        } else {
            in.get(record);
            if (outstanding > 0) {
                const bool verified = verify_packet(id, record, verification);
                out.expect(id).write(record);
                if (verified)
                    --outstanding;
            } else if (replace_packet(id, record, overrides)) {
                out.expect(id).write(record);
            }
        }
    }
    out.close();

    std::vector<std::uint32_t> block(raw_block_bytes / 4);
    while (const std::uint16_t n = in.read_raw(block.data(), raw_block_bytes))
        write_all(*output, reinterpret_cast<const char*>(block.data()), n);
}

} // namespace scanlib
