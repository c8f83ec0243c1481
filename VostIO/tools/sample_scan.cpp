/*
 * Builds a small scan in memory by encoding packets one at a time through the library's marker
 * encoder, then writes it to a file. A writer owns the output connection, the encoder and one
 * reused block. Each add zeroes the block, encodes the packet header with the current id codes,
 * lets a lambda fill the body and hands the block to the encoder. The header packet is added while
 * codes is still empty; the listed types added after it are encoded with their codes.
 */
#include "sample_scan.hpp"

#include "packets/catalogue.hpp"
#include "input/connection.hpp"
#include "packets/packet_header.hpp"
#include "packets/views.hpp"
#include "input/rxpmarker.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace sample_scan {

namespace {

using namespace scanlib;

template <packet_index I>
using view_of = packet_view_t<I>;

// Packets go through the encoder one by one; the header's id list gives the
// shot and echo packets their one-word headers.
class writer {
public:
    explicit writer(std::vector<char>& out)
        : sink(std::make_shared<mem_wconnection>(&out)), encoder(sink, 4096, 1024, true)
    {
        encoder.put(block);
    }

    // One packet of type I with `elements` sequence elements; fill(body) writes
    // its fields into a zeroed body.
    template <packet_index I, class Fill>
    void add(Fill&& fill, std::size_t elements = 0)
    {
        using view = view_of<I>;
        const packet_catalogue_entry& type = packet_catalogue[I];
        // Fixed words plus the sequence, rounded up to whole 32-bit words: 3 elements of 16 bits
        // are 48 bits, and (48 + 31) / 32 adds 2 words.
        const std::size_t body_words =
            view::fixed_words + (elements * view::element_bits + 31) / 32;
        // Zeroes room for a two-word header plus the body, so fields the lambda leaves unset read
        // as zero; a shorter header only moves the body earlier, still inside the zeroed range.
        std::fill(block.begin, block.begin + 2 + body_words, 0u);
        // How many header words this takes depends on codes; header.body marks where the fields
        // start.
        const packet_header_view header =
            encode_packet_header({type.id, type.version}, codes, block.begin, block.begin + 2);
        std::uint32_t* body = const_cast<std::uint32_t*>(header.body);
        fill(body);
        // Trims the block to header plus body, so the encoder gets exactly this packet's words.
        block.resize(static_cast<std::size_t>(body - block.begin) + body_words);
        encoder.put(block);
    }

    void finish()
    {
        // Finish comes before flush, so whatever finish still emits reaches out as well.
        encoder.finish();
        encoder.flush();
    }

    // Public so that bytes can fill it after the header packet has gone out.
    packet_id_codes codes;

private:
    std::shared_ptr<mem_wconnection> sink;
    encoder_rxpmarker encoder;
    basic_buffer block;
};

template <packet_index I>
constexpr packet_id id_of()
{
    return {packet_catalogue[I].id, packet_catalogue[I].version};
}

// The types that get one-word headers, in code order (code 1 first).
constexpr std::array<packet_id, 5> coded_types = {
    id_of<catalogue_index::laser_shot_2angles>(), id_of<catalogue_index::echo>(),
    id_of<catalogue_index::line_start>(), id_of<catalogue_index::line_stop>(),
    id_of<catalogue_index::units>()};

// Writes a text into a character array field through the field's writer.
template <class Put>
void put_text(std::uint32_t* body, Put put, std::string_view text)
{
    // At most 15 characters are written; the rest of a longer text is dropped, and unused
    // characters stay zero from the zeroed body.
    for (std::size_t j = 0; j < text.size() && j < 15; ++j)
        put(body, j, text[j]);
}

} // namespace

std::vector<char> bytes(const layout& shape)
{
    using namespace scanlib;
    std::vector<char> out;
    writer w(out);

    using header = view_of<catalogue_index::header>;
    w.add<catalogue_index::header>(
        [](std::uint32_t* body) {
            put_text(body, header::put_type_id, "VZ-SAMPLE");
            put_text(body, header::put_build_id, "sample-1.0");
            put_text(body, header::put_serial, "S0000001");
            // Each entry is a word like an explicit header's: (id << 16) | version.
            for (std::size_t i = 0; i < coded_types.size(); ++i) {
                header::put_packet_version(body, i,
                                           static_cast<std::uint16_t>(coded_types[i].version));
                header::put_packet_id(body, i, static_cast<std::uint16_t>(coded_types[i].id));
            }
        },
        coded_types.size());
    // Entry i gets code i + 1, matching the header's list: laser_shot_2angles gets 1 and units
    // gets 5.
    for (std::size_t i = 0; i < coded_types.size(); ++i)
        w.codes.code_of[coded_types[i]] = static_cast<std::uint8_t>(i + 1);

    // Millimetre range counts, 3000 line counts per wheel turn (1000 per facet),
    // 360000 frame counts per head turn, microsecond counter.
    using units = view_of<catalogue_index::units>;
    w.add<catalogue_index::units>([](std::uint32_t* body) {
        units::put_range_unit(body, 0.001f);
        units::put_line_circle_count(body, 3000u);
        units::put_frame_circle_count(body, 360000u);
        units::put_systime_unit(body, 1.0e-6f);
    });

    // Reflectance in dB between -25 and 5 maps to 0..1.
    using extents = view_of<catalogue_index::extents>;
    w.add<catalogue_index::extents>([](std::uint32_t* body) {
        extents::put_reflectance_min(body, -25.0f);
        extents::put_reflectance_max(body, 5.0f);
    });

    // Laser from the origin along +z onto a three-facet wheel turning about y.
    using geometry = view_of<catalogue_index::device_geometry>;
    // Unit normals 120 degrees apart in the x-z plane; 0.8660254 is sqrt(3)/2.
    constexpr std::array<std::array<float, 3>, 3> normals = {
        {{1.0f, 0.0f, 0.0f}, {-0.5f, 0.0f, 0.8660254f}, {-0.5f, 0.0f, -0.8660254f}}};
    w.add<catalogue_index::device_geometry>(
        [&normals](std::uint32_t* body) {
            geometry::put_laser_direction(body, 2, 1.0f);       // laser direction (0, 0, 1)
            geometry::put_mirror_axis_direction(body, 1, 1.0f); // mirror axis direction (0, 1, 0)
            for (std::size_t i = 0; i < normals.size(); ++i) {
                geometry::put_facet_normal_x(body, i, normals[i][0]);
                geometry::put_facet_normal_y(body, i, normals[i][1]);
                geometry::put_facet_normal_z(body, i, normals[i][2]);
                geometry::put_facet_distance(body, i, 0.0f);
            }
        },
        normals.size());

    // The packet carries no field; its header alone marks the event.
    w.add<catalogue_index::meas_start>([](std::uint32_t*) {});

    using shot = view_of<catalogue_index::laser_shot_2angles>;
    using echo = view_of<catalogue_index::echo>;
    // With the units packet's 1e-6 counter unit, successive shots are 10 microseconds apart.
    std::uint32_t counter = 1000;
    for (unsigned line = 0; line < shape.lines; ++line) {
        w.add<catalogue_index::line_start>([](std::uint32_t*) {});
        for (unsigned s = 0; s < shape.shots_per_line; ++s) {
            const std::uint32_t line_count = 1200 + 50 * s;
            // Each line is 1000 frame counts further on, 1/360 of a head turn at 360000 counts per
            // turn.
            const std::uint32_t frame_count = 1000 * line;
            w.add<catalogue_index::laser_shot_2angles>([&](std::uint32_t* body) {
                shot::put_counter(body, counter);
                shot::put_line_count(body, line_count);
                shot::put_frame_count(body, frame_count);
            });
            counter += 10;
            // The echo count cycles over the shots in file order: shot 0 has 1 echo, shot 1 has 2,
            // shot 2 has 3, and shot 3 has 1 again.
            const unsigned echoes = 1 + (line * shape.shots_per_line + s) % 3;
            for (unsigned e = 0; e < echoes; ++e) {
                // 12 m plus a little per shot; later echoes 1.5 m further and weaker.
                const std::int32_t range_mm =
                    static_cast<std::int32_t>(12000 + 37 * s + 250 * line + 1500 * e);
                const std::int16_t reflectance_cdB = static_cast<std::int16_t>(-300 - 90 * s - 400 * e);
                w.add<catalogue_index::echo>([&](std::uint32_t* body) {
                    echo::put_range_count(body, range_mm);
                    echo::put_amplitude(body, static_cast<std::uint16_t>(3000 - 200 * e));
                    echo::put_reflectance(body, reflectance_cdB);
                    echo::put_flags(body, std::uint16_t{0});
                    echo::put_deviation(body, std::int16_t{5});
                });
            }
        }
        w.add<catalogue_index::line_stop>([](std::uint32_t*) {});
    }
    w.add<catalogue_index::meas_stop>([](std::uint32_t*) {});
    w.finish();
    return out;
}

void write(const std::filesystem::path& file, const layout& shape)
{
    // The whole scan is built before the file is opened, so an encoding failure leaves any
    // existing file untouched.
    const std::vector<char> data = bytes(shape);
    std::ofstream out(file, std::ios_base::binary | std::ios_base::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // One check covers both open and write: after a failed open, the stream stays failed and write
    // does nothing.
    if (!out)
        throw std::runtime_error("sample_scan::write: could not write " + file.string());
}

} // namespace sample_scan
