// Writes the starting corpus of every fuzz target with the project's own writers:
//   fuzz_seeds <folder>
// makes <folder>/<target>/ for each target (dispatch, import, passes, text, override,
// scanmech_json) and fills it with inputs in that target's form.

#include "fuzz_support.hpp"
#include "json_tree.hpp"
#include "memory_rconnection.hpp"
#include "override/pxp_override.hpp"
#include "override/rxp_stream.hpp"
#include "packed_bodies.hpp"
#include "packets/catalogue.hpp"
#include "packets/views.hpp"
#include "rxp_writer.hpp"
#include "sample_scan.hpp"
#include "text/format_slots.hpp"
#include "text/packet_id_text.hpp"
#include "text/packet_text.hpp"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace scanlib;
namespace fs = std::filesystem;
using boost::property_tree::ptree;

namespace {

using words = std::vector<std::uint32_t>;

struct packet_copy {
    packet_id id;
    words body;
};

std::string as_text(const std::vector<char>& bytes) { return {bytes.begin(), bytes.end()}; }

// The sample scan without its 16-byte preamble.
std::string without_preamble(const std::string& scan) { return scan.substr(16); }

// The packets of a stream without preamble, as the override's packet stream reads them.
std::vector<packet_copy> packets_of(const std::string& stream)
{
    rxp_istream in;
    in.open(std::make_shared<test_support::memory_rconnection>(
        std::vector<char>(stream.begin(), stream.end())));
    std::vector<packet_copy> packets;
    packet_id id;
    packet_record record;
    while (!in.next(id).end) {
        in.get(record);
        packets.push_back({id, {record.begin, record.end}});
    }
    return packets;
}

class corpus {
public:
    corpus(const fs::path& folder, const char* target) : folder_(folder / target)
    {
        fs::create_directories(folder_);
    }
    void add(const std::string& input)
    {
        fuzz_support::write_file(folder_ / ("seed-" + std::to_string(count_++)), input);
    }
    std::size_t count() const { return count_; }

private:
    fs::path folder_;
    std::size_t count_ = 0;
};

// A packet of version 0 of `id` with an explicit header.
test_support::rxp_packet packet(std::uint32_t id, const words& body)
{
    test_support::rxp_packet p{0xFFFFFFFFu, id << 16};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Packed shots and echoes: keys, frames and both shot-echo stream formats.
std::vector<test_support::rxp_packet> packed_packets()
{
    using namespace packed_test;
    stream v2{2, {}};
    v2.shot(10, 20, 30).echo(-1, 10, 4, 5);
    stream v3{3, {}};
    v3.shot(11, 0, 0).data(-2, 5, 1, 2, {7, 8}).header(3, {{1, 2, 3}}).data(1, 5, 0, 0, {})
        .echo_diff(1, 0, 0, 0);
    return {
        packet(45, shot_key(1000, 2, 500, 300)),
        packet(46, shot_frame(10, 1, 5, -3, {{1, 0, 0, 1}, {0, 1, -1, 2}})),
        packet(47, echo_key(1200, 3000, 20, 0, 5)),
        packet(48, echo_frame({{1, -2, 3, 0, 1}, {2, 0, -1, 1, 0}})),
        packet(86, v2.body),
        packet(109, v3.body),
    };
}

// dispatch: two mode bytes, then the stream (see dispatch_fuzzer.cpp).
void dispatch_seeds(corpus& seeds, const std::string& scan)
{
    const std::string packets = without_preamble(scan);
    // preamble put in front; with the small buffer and 7-byte reads; expanding.
    for (const char* mode : {"\x01\x00", "\x03\x07", "\x05\x00", "\x0d\x03"})
        seeds.add(std::string(mode, 2) + packets);

    const std::vector<test_support::rxp_packet> packed = packed_packets();
    for (const char* mode : {"\x05\x00", "\x0d\x00"})
        seeds.add(std::string(mode, 2) + as_text(test_support::rxp_bytes(packed, false)));

    // Unknown types, escaped body words, one-word headers and a void packet.
    const std::vector<test_support::rxp_packet> special = {
        {0xFFFFFFFF, 0x00010000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x000D0000},
        {0xFFFFFFFF, 0xFEEDCAFE, 5, 0xFFFFFFFE, 0xFFFFFFFD, 1, 2},
        {0xFFFFFF01, 7, 8},
        {0xFFFFFFFF, 0x00000000},
        {0xFFFFFFFF, 0x000D0005, 3, 4},
    };
    seeds.add(std::string("\x01\x00", 2) + as_text(test_support::rxp_bytes(special, false)));
}

// An override text that verifies the scan by its header, replaces one packet by
// itself and adds another copy of it, naming fields as an override file does.
std::string override_text(const std::vector<packet_copy>& packets, std::size_t replaced)
{
    const auto identity = [](const packet_id& id) {
        const std::uint32_t numbers[] = {id.id, id.version};
        return value_array(numbers);
    };
    const auto fields_of = [](const packet_copy& p) {
        packet_record record;
        record.id = p.id.id;
        record.version = p.id.version;
        record.begin = p.body.data();
        record.end = p.body.data() + p.body.size();
        return packet_text_fields(p.id, record);
    };
    const auto content_check = [](const std::vector<std::string>& fields) {
        ptree pairs;
        ptree pair;
        pair.push_back({"", ptree("0")});
        pair.push_back({"", ptree(fields.empty() ? "" : fields[0])});
        pairs.push_back({"", pair});
        return pairs;
    };

    ptree document;
    ptree verification;
    verification.add_child("ID", identity(packets.front().id));
    verification.add_child("contentID", content_check(fields_of(packets.front())));
    ptree verifications;
    verifications.push_back({"", verification});
    document.add_child("file_verification", verifications);

    const packet_copy& target = packets.at(replaced);
    const std::vector<std::string> fields = fields_of(target);
    ptree existing;
    existing.add_child("ID", identity(target.id));
    existing.add_child("contentID", content_check(fields));
    ptree replacement;
    replacement.add_child("ID", identity(target.id));
    replacement.add_child("content", value_array(fields));
    ptree replace;
    replace.add_child("existing_packet_identification", existing);
    replace.add_child("new_packet", replacement);
    ptree add;
    add.add_child("new_packet", replacement);
    ptree entries;
    entries.push_back({"", replace});
    entries.push_back({"", add});
    document.add_child("packets", entries);

    std::ostringstream out;
    boost::property_tree::write_json(out, document);
    return out.str();
}

// import: a mode byte, an optional override text, the scan (see fuzz_support.hpp).
void import_seeds(corpus& seeds, const std::string& scan, const std::vector<std::string>& overrides)
{
    seeds.add(fuzz_support::make_import_input(scan, nullptr));
    for (const sample_scan::layout shape : {sample_scan::layout{1, 1}, sample_scan::layout{3, 5}})
        seeds.add(fuzz_support::make_import_input(as_text(sample_scan::bytes(shape)), nullptr));
    for (const std::string& text : overrides)
        seeds.add(fuzz_support::make_import_input(scan, &text));
}

// passes: a mode byte (each pass's read size), then a scan file: the sample
// scans, and the packed shots and echoes of the dispatch seeds behind a preamble.
void passes_seeds(corpus& seeds, const std::string& scan)
{
    for (const char* mode : {"\x00", "\x31", "\x7f"}) {
        seeds.add(std::string(mode, 1) + scan);
        for (const sample_scan::layout shape : {sample_scan::layout{1, 1}, sample_scan::layout{3, 5}})
            seeds.add(std::string(mode, 1) + as_text(sample_scan::bytes(shape)));
    }
    seeds.add(std::string("\x00", 1) + as_text(test_support::rxp_bytes(packed_packets())));
}

// The body words a zeroed packet of the type at catalogue index i needs: its
// fixed part and two elements.
std::size_t zero_body_words(std::size_t i)
{
    const int layout = packet_layouts[i].layout;
    if (layout < 0)
        return 2;
    const layout_info& info = layout_table[layout];
    return (info.fixed_bits + 2 * info.element_bits + 31) / 32 + 2;
}

// text: every packet type as a zeroed body and every packet of the sample scan,
// each in both forms, as a bare body and after its identity.
void text_seeds(corpus& seeds, const std::vector<packet_copy>& sample)
{
    const auto add = [&](std::size_t index, const packet_id& id, const words& body) {
        for (const bool flat : {false, true}) {
            for (const bool with_identity : {false, true}) {
                std::ostringstream out;
                if (flat)
                    out << scanlib::flat;
                if (with_identity)
                    out << id;
                try {
                    write_packet_text(body.data(), body.data() + body.size(), id.id, id.version,
                                      out);
                } catch (const std::exception&) {
                    continue; // a body too short for its type
                }
                seeds.add(fuzz_support::make_text_input(flat, with_identity, index, out.str()));
            }
        }
    };
    for (std::size_t i = 0; i < packet_catalogue.size(); ++i) {
        const packet_id id{packet_catalogue[i].id, packet_catalogue[i].version};
        add(i, id, words(zero_body_words(i), 0));
    }
    for (const packet_copy& p : sample)
        add(static_cast<std::size_t>(packet_index_of(p.id)), p.id, p.body);
}

// scanmech_json: the model kind, then the model as its JSON writer writes it.
void scanmech_seeds(corpus& seeds)
{
    vector3 origin;
    vector3 direction;
    scanmech base(&origin, &direction);
    base.line_circle_count = 3600;
    base.frame_circle_count = 7200;
    base.range_unit = 0.00025;
    base.prepare();
    for (unsigned kind = 0; kind < fuzz_support::model_kinds; ++kind) {
        std::ostringstream out;
        out << *fuzz_support::fresh_model(kind, base);
        seeds.add(std::string(1, static_cast<char>(kind)) + out.str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        const std::string scan = as_text(sample_scan::bytes());
        const std::vector<packet_copy> sample = packets_of(without_preamble(scan));
        // The extents packet: the third of the sample scan.
        const std::vector<std::string> overrides = {"{}", override_text(sample, 2)};

        corpus dispatch(folder, "dispatch");
        dispatch_seeds(dispatch, scan);
        corpus import(folder, "import");
        import_seeds(import, scan, overrides);
        corpus passes(folder, "passes");
        passes_seeds(passes, scan);
        corpus text(folder, "text");
        text_seeds(text, sample);
        corpus override_corpus(folder, "override");
        for (const std::string& o : overrides)
            override_corpus.add(o);
        corpus scanmech_json(folder, "scanmech_json");
        scanmech_seeds(scanmech_json);
        std::printf("seeds: dispatch %zu, import %zu, passes %zu, text %zu, override %zu, "
                    "scanmech_json %zu\n",
                    dispatch.count(), import.count(), passes.count(), text.count(),
                    override_corpus.count(), scanmech_json.count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
