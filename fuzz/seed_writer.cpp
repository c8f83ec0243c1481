// Writes the starting corpus of every fuzz target with the project's own writers:
//   fuzz_seeds <folder>
// makes <folder>/<target>/ for each target (dispatch, import, passes, text, override,
// scanmech_json, ways) and fills it with inputs in that target's form.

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
#include "scan_packets.hpp"
#include "text/format_slots.hpp"
#include "text/packet_id_text.hpp"
#include "text/packet_text.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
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

// A packet of type I with `elements` sequence elements, its fields written by
// fill(body) through the view's put_ writers.
template <packet_index I, class Fill>
test_support::rxp_packet filled(Fill fill, std::size_t elements = 0)
{
    test_support::body_words body = test_support::blank<I>(elements);
    fill(body.data());
    return test_support::packet_of<I>(body);
}

// Packets that come between the shots and echoes of a scan, for the scanner
// of scan_packets.
namespace rare {

using namespace scan_packets;

// Amplitudes in counts of 0.02.
test_support::rxp_packet amplitude_unit()
{
    return filled<ci::units_1>([](std::uint32_t* body) {
        using v = view<ci::units_1>;
        v::put_range_unit(body, static_cast<float>(range_unit));
        v::put_line_circle_count(body, 4000u);
        v::put_frame_circle_count(body, 360000u);
        v::put_systime_unit(body, 1.0e-6f);
        v::put_amplitude_unit(body, 0.02f);
    });
}

// A wedge that bends the beam a little off +z.
test_support::rxp_packet wedge()
{
    return filled<ci::device_geometry_2>([](std::uint32_t* body) {
        using v = view<ci::device_geometry_2>;
        v::put_laser_direction(body, 2, 1.0f);
        v::put_wedge_axis_origin(body, 2, 0.05f);
        v::put_wedge_axis_direction(body, 2, 1.0f);
        v::put_facet1_direction(body, 1, 0.1f);
        v::put_facet1_direction(body, 2, 0.995f);
        v::put_facet2_direction(body, 2, 1.0f);
        v::put_facet_distance(body, 0.01f);
        v::put_refraction_index(body, 1.5f);
    });
}

// Range corrections by amplitude, one entry per 5 units.
test_support::rxp_packet amplitude_walk()
{
    const std::int16_t counts[] = {0, 8, -16, 24, -32};
    return filled<ci::arange_table>(
        [&counts](std::uint32_t* body) {
            using v = view<ci::arange_table>;
            v::put_amplitude_step(body, 5.0f);
            for (std::size_t i = 0; i < std::size(counts); ++i)
                v::put_range_correction(body, i, counts[i]);
        },
        std::size(counts));
}

// Range corrections of the near range, one entry per 2048 range units.
test_support::rxp_packet near_range()
{
    const std::int16_t counts[] = {10, -20, 30, -40, 0};
    return filled<ci::nrange_table>(
        [&counts](std::uint32_t* body) {
            for (std::size_t i = 0; i < std::size(counts); ++i)
                view<ci::nrange_table>::put_range_correction(body, i, counts[i]);
        },
        std::size(counts));
}

// Reflectance corrections by range; the last entry is not the table's.
test_support::rxp_packet reflectance_table()
{
    const std::int16_t hundredths[] = {100, -200, 300, 0, 0};
    return filled<ci::reftab_table>(
        [&hundredths](std::uint32_t* body) {
            using v = view<ci::reftab_table>;
            v::put_range_step_divisor(body, std::uint16_t{8192}); // 2 m steps
            for (std::size_t i = 0; i < std::size(hundredths); ++i)
                v::put_reflectance_correction(body, i, hundredths[i]);
        },
        std::size(hundredths));
}

test_support::rxp_packet notch(float low_metres, float high_metres, float amplitude)
{
    return filled<ci::notch_filter>([=](std::uint32_t* body) {
        using v = view<ci::notch_filter>;
        v::put_notch_range_low(body, low_metres);
        v::put_notch_range_high(body, high_metres);
        v::put_notch_amplitude(body, amplitude);
    });
}

// A calibration table of two points (x, y), as counts of 0.1.
test_support::rxp_packet calibration(std::uint16_t id, std::array<double, 4> points)
{
    return filled<ci::calib_table>(
        [=](std::uint32_t* body) {
            using v = view<ci::calib_table>;
            v::put_table_id(body, id);
            v::put_x_scale(body, 0.1);
            v::put_y_scale(body, 0.1);
            for (std::size_t i = 0; i < 2; ++i) {
                v::put_x(body, i, static_cast<std::int16_t>(points[2 * i] * 10));
                v::put_y(body, i, static_cast<std::int16_t>(points[2 * i + 1] * 10));
            }
        },
        2);
}

// The notch by line angle, which the measurement's start builds from these
// tables: a gate from 4 m to 6 m up to amplitude 15 at every angle.
std::vector<test_support::rxp_packet> notch_by_line()
{
    return {calibration(20, {0, 5, 360, 5}), calibration(21, {0, 0, 360, 0}),
            calibration(14, {-10, 1, 10, 1}), calibration(15, {-10, 15, 10, 15})};
}

// The built-in echo filter: two amplitude classes 12 units wide; a target of
// the second class drops earlier ones up to amplitude 14.
test_support::rxp_packet builtin_echo_filter()
{
    return filled<ci::dyntrig>(
        [](std::uint32_t* body) {
            using v = view<ci::dyntrig>;
            v::put_class_width(body, 12.0f);
            v::put_threshold_before(body, 1, 14.0f);
            v::put_decay_before(body, 1, 0.5f);
            v::put_threshold_after(body, 1, 8.0f);
            v::put_delay_after(body, 1, 2.0f);
        },
        2);
}

// A table of the dynamic trigger: three amplitude rows of two (distance,
// threshold) pairs.
template <packet_index I>
test_support::rxp_packet trigger_table(float threshold)
{
    const float values[] = {0.0f,  0.5f, threshold, 4.0f, threshold / 2,
                            15.0f, 1.0f, threshold, 8.0f, threshold / 4,
                            50.0f, 2.0f, 0.0f,      9.0f, 0.0f};
    return filled<I>(
        [&values](std::uint32_t* body) {
            using v = view<I>;
            v::put_pairs_per_row(body, std::uint8_t{2});
            for (std::size_t i = 0; i < std::size(values); ++i)
                v::put_table_value(body, i, values[i]);
        },
        std::size(values));
}

// Echoes from 2 m to 18 m, emissions 60 m apart.
test_support::rxp_packet mta_gate()
{
    return filled<ci::mta_settings>([](std::uint32_t* body) {
        using v = view<ci::mta_settings>;
        v::put_gate_low(body, 2.0f);
        v::put_gate_high(body, 18.0f);
        v::put_unambiguous_range(body, 60.0f);
    });
}

// With multiple-time-around processing on, only shots of the high-resolution
// clock leave emissions that echoes are measured from.
test_support::rxp_packet hr_shot(std::uint64_t counter, std::uint32_t line)
{
    return filled<ci::laser_shot_2angles_hr>([=](std::uint32_t* body) {
        using v = view<ci::laser_shot_2angles_hr>;
        v::put_counter(body, counter);
        v::put_line_count(body, line);
    });
}

test_support::rxp_packet counter_sync(std::uint32_t counter)
{
    return filled<ci::counter_sync>(
        [=](std::uint32_t* body) { view<ci::counter_sync>::put_counter(body, counter); });
}

test_support::rxp_packet pps_sync(std::uint32_t counter, std::uint32_t time)
{
    return filled<ci::pps_sync>([=](std::uint32_t* body) {
        view<ci::pps_sync>::put_counter(body, counter);
        view<ci::pps_sync>::put_pps_time(body, time);
    });
}

template <packet_index I>
test_support::rxp_packet bare()
{
    return test_support::packet_of<I>({});
}

} // namespace rare

// A scan of at least 32 shots with one to three echoes each, at ranges from
// 1 m on, under the one-word headers of header_with_codes, so that the fast
// way takes them. `front` comes before the first shot; the `between` packets
// in turn after the first echo of every fourth shot and after the last echo of
// every fourth, so that they fall between echoes as well as between shots.
std::string scan_with(const std::vector<test_support::rxp_packet>& front,
                      const std::vector<test_support::rxp_packet>& between)
{
    using namespace scan_packets;
    std::vector<test_support::rxp_packet> packets = {header_with_codes(), units(), square_wheel(),
                                                     extents(-25, 5)};
    packets.insert(packets.end(), front.begin(), front.end());
    std::size_t next = 0;
    const auto take_next = [&] {
        if (next < between.size())
            packets.push_back(between[next++]);
    };
    for (std::uint32_t s = 0; s < 32 || next < between.size(); ++s) {
        packets.push_back(coded(shot(1000 + 10 * s, 125 * s, 500 * (s / 8)), 1));
        for (std::uint32_t e = 0; e <= s % 3; ++e) {
            const double metres = 1.0 + 0.75 * s + 1.5 * e;
            const auto reflectance = static_cast<std::int16_t>(-300 - 40 * s - 400 * e);
            // First echoes weak enough for the echo filters and notches to take.
            const std::uint16_t amplitudes[] = {static_cast<std::uint16_t>(1000 + 50 * (s % 8)),
                                                2500, 1800};
            const std::uint16_t amplitude = amplitudes[e];
            packets.push_back(coded(echo(metres, reflectance, amplitude), 2));
            if (e == 0 && s % 4 == 1)
                take_next();
        }
        if (s % 4 == 3)
            take_next();
    }
    packets.push_back(meas_stop());
    return as_text(test_support::rxp_bytes(packets));
}

// ways: the ring and reads bytes of the general way, then a scan file (see
// fuzz_support.hpp): the sample scans, the packed shots and echoes, and scans
// with each kind of the packets that come between shots and echoes.
void ways_seeds(corpus& seeds, const std::string& scan)
{
    using namespace scan_packets;
    namespace ci = scanlib::catalogue_index;
    // The plug-in's ring and whole reads; rings of a few words with reads of 1
    // to 7 and 1 to 13 bytes.
    const auto add = [&seeds](const std::string& scan_file) {
        for (const auto& [ring, reads] : {std::pair<std::uint8_t, std::uint8_t>{0x00, 0},
                                          {0x31, 7}, {0x42, 13}})
            seeds.add(fuzz_support::make_ways_input(ring, reads, scan_file));
    };
    add(scan);
    for (const sample_scan::layout shape : {sample_scan::layout{1, 1}, sample_scan::layout{3, 5}})
        add(as_text(sample_scan::bytes(shape)));
    add(as_text(test_support::rxp_bytes(packed_packets())));

    using packets = std::vector<test_support::rxp_packet>;
    const packets units_changes = {units(1.0 / 512), rare::amplitude_unit(), units()};
    // A second channel on the wedge, a third on another wheel.
    const packets models = {rare::bare<ci::line_start_segment_2>(), square_wheel(),
                            rare::bare<ci::line_start_segment_3>(),
                            rare::bare<ci::line_start_segment_1>()};
    const packets corrections = {rare::amplitude_walk(), rare::near_range(),
                                 rare::reflectance_table()};
    const packets notches = {rare::notch(0.0f, 4.0f, 30.0f), units(1.0 / 512),
                             rare::notch(8.0f, 12.0f, 25.0f)};
    const packets builtin_filter = {rare::builtin_echo_filter()};
    const packets dynamic_trigger = {rare::trigger_table<ci::dyntrig_pre>(30.0f),
                                     rare::trigger_table<ci::dyntrig_post>(20.0f)};
    // Each shot after the first echo of a shot takes the echoes that follow it;
    // 10 us apart, emissions lie far beyond the gate.
    packets mta_shots;
    for (std::uint32_t k = 1; k <= 16; ++k)
        mta_shots.push_back(rare::hr_shot(50'000'000ull * k, 500 * k));
    const packets channeled = {channeled_shot(1045, 700, {{6, 1}}),
                               rare::bare<ci::line_start_segment_2>(),
                               channeled_shot(1085, 1100, {{4, 0}, {7, 1}, {9, 0}}),
                               rare::bare<ci::line_start_segment_1>()};
    const packets syncs = {rare::counter_sync(1000), rare::pps_sync(1020, 1),
                           rare::pps_sync(1060, 2), rare::counter_sync(1100)};
    add(scan_with({}, {}));
    add(scan_with({}, units_changes));
    add(scan_with({rare::wedge()}, models));
    add(scan_with({}, corrections));
    add(scan_with({}, notches));
    add(scan_with(rare::notch_by_line(), {}));
    add(scan_with({}, builtin_filter));
    add(scan_with({}, dynamic_trigger));
    add(scan_with({rare::mta_gate()}, mta_shots));
    add(scan_with({two_channel_fan(0.5f)}, channeled));
    add(scan_with({}, syncs));
    packets all;
    for (const packets* kind : {&units_changes, &corrections, &notches, &builtin_filter, &syncs,
                                &dynamic_trigger, &channeled})
        all.insert(all.end(), kind->begin(), kind->end());
    all.push_back(rare::mta_gate());
    all.insert(all.end(), mta_shots.begin(), mta_shots.end());
    add(scan_with({two_channel_fan(0.5f)}, all));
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
        corpus ways(folder, "ways");
        ways_seeds(ways, scan);
        std::printf("seeds: dispatch %zu, import %zu, passes %zu, text %zu, override %zu, "
                    "scanmech_json %zu, ways %zu\n",
                    dispatch.count(), import.count(), passes.count(), text.count(),
                    override_corpus.count(), scanmech_json.count(), ways.count());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
