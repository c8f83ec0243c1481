#pragma once

// Packets of small scans whose points can be worked out by hand, for the tests of
// the whole import: every packet with an explicit header (coded() puts it under a
// one-word one), written with test_support::write_rxp_file.
//
// The scanner: ranges in 1/1024 m, 4000 line counts per wheel turn (1000 per
// facet), 360000 frame counts per head turn. The laser starts at the origin along
// +z onto a square wheel turning about +y through the origin; facet k has the
// normal below at line angle 0 and lies 0.1 m from the axis, so at line angle t
// about y its normal is n(t) and a beam leaves it from 0.2 n(t).

#include "packet_bodies.hpp"
#include "rxp_writer.hpp"

#include "packets/catalogue.hpp"
#include "packets/views.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace scan_packets {

namespace ci = scanlib::catalogue_index;
using test_support::rxp_packet;

template <scanlib::packet_index I>
using view = scanlib::packet_view_t<I>;

constexpr double range_unit = 1.0 / 1024;
constexpr std::array<std::array<float, 3>, 4> facet_normals = {
    {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}}};
constexpr float facet_distance = 0.1f;

// Another range unit changes what the range counts of later packets mean.
inline rxp_packet units(double range_unit_metres = range_unit)
{
    auto body = test_support::blank<ci::units>();
    using v = view<ci::units>;
    v::put_range_unit(body.data(), static_cast<float>(range_unit_metres));
    v::put_line_circle_count(body.data(), 4000u);
    v::put_frame_circle_count(body.data(), 360000u);
    v::put_systime_unit(body.data(), 1.0e-6f);
    return test_support::packet_of<ci::units>(body);
}

inline rxp_packet square_wheel()
{
    auto body = test_support::blank<ci::device_geometry>(facet_normals.size());
    using v = view<ci::device_geometry>;
    v::put_laser_direction(body.data(), 2, 1.0f);       // laser direction +z
    v::put_mirror_axis_direction(body.data(), 1, 1.0f); // wheel axis +y
    for (std::size_t i = 0; i < facet_normals.size(); ++i) {
        v::put_facet_normal_x(body.data(), i, facet_normals[i][0]);
        v::put_facet_normal_y(body.data(), i, facet_normals[i][1]);
        v::put_facet_normal_z(body.data(), i, facet_normals[i][2]);
        v::put_facet_distance(body.data(), i, facet_distance);
    }
    return test_support::packet_of<ci::device_geometry>(body);
}

// Makes the wheel a fan of two channels: channel 0 along the laser, channel 1
// turned by `angle` about +x (towards -y).
inline rxp_packet two_channel_fan(float angle)
{
    auto body = test_support::blank<ci::device_geometry_laser_direction>(2);
    using v = view<ci::device_geometry_laser_direction>;
    v::put_num_angles_0(body.data(), 1u); // channel = group * 1 + index
    v::put_num_angles_1(body.data(), 2u);
    v::put_rotation_axis_0(body.data(), 0, 1.0f);
    v::put_rotation_axis_1(body.data(), 0, 1.0f);
    v::put_alpha_0(body.data(), 1, angle);
    return test_support::packet_of<ci::device_geometry_laser_direction>(body);
}

inline rxp_packet extents(float low, float high)
{
    auto body = test_support::blank<ci::extents>();
    view<ci::extents>::put_reflectance_min(body.data(), low);
    view<ci::extents>::put_reflectance_max(body.data(), high);
    return test_support::packet_of<ci::extents>(body);
}

inline rxp_packet shot(std::uint32_t counter, std::uint32_t line, std::uint32_t frame)
{
    auto body = test_support::blank<ci::laser_shot_2angles>();
    using v = view<ci::laser_shot_2angles>;
    v::put_counter(body.data(), counter);
    v::put_line_count(body.data(), line);
    v::put_frame_count(body.data(), frame);
    return test_support::packet_of<ci::laser_shot_2angles>(body);
}

// An echo at `metres` (a multiple of the range unit) with reflectance
// `reflectance_cdb` hundredths of a dB and `amplitude` counts.
inline rxp_packet echo(double metres, std::int16_t reflectance_cdb,
                       std::uint16_t amplitude = 1000)
{
    auto body = test_support::blank<ci::echo>();
    using v = view<ci::echo>;
    v::put_range_count(body.data(), static_cast<std::int32_t>(metres / range_unit));
    v::put_amplitude(body.data(), amplitude);
    v::put_reflectance(body.data(), reflectance_cdb);
    return test_support::packet_of<ci::echo>(body);
}

struct channel_echo {
    double metres;
    std::uint8_t group;
};

inline rxp_packet channeled_shot(std::uint32_t counter, std::uint32_t line,
                                 const std::vector<channel_echo>& echoes)
{
    auto body = test_support::blank<ci::channeled_shot_echoes>(echoes.size());
    using v = view<ci::channeled_shot_echoes>;
    v::put_counter(body.data(), counter);
    v::put_line_count(body.data(), line);
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        v::put_range_count(body.data(), i,
                           static_cast<std::uint16_t>(echoes[i].metres / range_unit));
        v::put_amplitude(body.data(), i, std::uint8_t{100});
        v::put_channel_group(body.data(), i, echoes[i].group);
    }
    return test_support::packet_of<ci::channeled_shot_echoes>(body);
}

// A header whose id list gives shots (laser_shot_2angles) code 1 and echoes
// code 2, for packets under one-word headers.
inline rxp_packet header_with_codes()
{
    auto body = test_support::blank<ci::header>(2);
    using v = view<ci::header>;
    const scanlib::packet_index types[] = {ci::laser_shot_2angles, ci::echo};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& type = scanlib::packet_catalogue[types[i]];
        v::put_packet_id(body.data(), i, static_cast<std::uint16_t>(type.id));
        v::put_packet_version(body.data(), i, static_cast<std::uint16_t>(type.version));
    }
    return test_support::packet_of<ci::header>(body);
}

// The packet under the one-word header of `code` instead of its explicit one;
// with `body_words`, its body cut to that many words or lengthened with zeros.
inline rxp_packet coded(const rxp_packet& packet, std::uint32_t code,
                        std::optional<std::size_t> body_words = std::nullopt)
{
    rxp_packet words = {0xFFFFFF00u | code};
    words.insert(words.end(), packet.begin() + 2, packet.end());
    if (body_words)
        words.resize(1 + *body_words);
    return words;
}

inline rxp_packet meas_stop()
{
    return test_support::packet_of<ci::meas_stop>({});
}

} // namespace scan_packets
