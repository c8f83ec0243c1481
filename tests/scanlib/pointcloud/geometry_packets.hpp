/*
 * Fills geometry packets with fixed, exactly representable values and dispatches them to an
 * engine. put_vector and put_facets write through a view's indexed put_ functions. Every
 * wheel-based packet uses put_wheel_axes, so each such test geometry has the same laser and mirror
 * axis. device_geometry adds a mirror-wheel channel, and laser_direction turns the latest wheel
 * into a fan beam.
 */
#pragma once

// Geometry packets for the point-cloud engine's tests.

#include "engine_fixture.hpp"
#include "scanmech/mirrorwheel.hpp"

#include <cstdint>
#include <vector>

namespace engine_test {

// A vector into a three-value array field of a packet, through the field's writer.
template <packet_index I, class Put>
void put_vector(packet<I>& p, Put put, const vector3& v)
{
    // Components are narrowed to float and written in index order x, y, z.
    put(p.body(), 0, static_cast<float>(v.x));
    put(p.body(), 1, static_cast<float>(v.y));
    put(p.body(), 2, static_cast<float>(v.z));
}

// All values are exact in single precision, so they come back unchanged.
inline const std::vector<facet> four_facets{
    {{1, 0, 0}, 0.125}, {{0, 0, 1}, 0.25}, {{-1, 0, 0}, 0.375}, {{0, 0, -1}, 0.5}};

// Body must be a packet whose view has laser and mirror-axis fields; the mirror axis runs along y
// through (0, 0.5, 0).
template <class Body>
void put_wheel_axes(Body& body, const vector3& laser_direction = {0, 0, 1})
{
    using view = typename Body::view;
    put_vector(body, view::put_laser_origin, {0, 0, -0.25});
    put_vector(body, view::put_laser_direction, laser_direction);
    put_vector(body, view::put_mirror_axis_origin, {0, 0.5, 0});
    put_vector(body, view::put_mirror_axis_direction, {0, 1, 0});
}

template <class Body>
void put_facets(Body& body, const std::vector<facet>& facets)
{
    using view = typename Body::view;
    // Element i of each facet array gets facet i, so the packet must have been built with at least
    // facets.size() elements.
    for (std::size_t i = 0; i < facets.size(); ++i) {
        view::put_facet_normal_x(body.body(), i, static_cast<float>(facets[i].normal.x));
        view::put_facet_normal_y(body.body(), i, static_cast<float>(facets[i].normal.y));
        view::put_facet_normal_z(body.body(), i, static_cast<float>(facets[i].normal.z));
        view::put_facet_distance(body.body(), i, static_cast<float>(facets[i].dist));
    }
}

inline void device_geometry(pointcloud& engine, const std::vector<facet>& facets = four_facets,
                            const vector3& laser_direction = {0, 0, 1})
{
    // One sequence element per facet, so an empty facet list gives a packet with no facets.
    packet<catalogue_index::device_geometry> body(facets.size());
    put_wheel_axes(body, laser_direction);
    decltype(body)::view::put_line_angle_0(body.body(), -20);
    put_facets(body, facets);
    body.to(engine);
}

// Makes the current wheel a fan of 2 x 2 laser channels.
inline void laser_direction(pointcloud& engine)
{
    // Four elements, one per channel of the 2 x 2 fan; alpha_0 steps by 1/64 and alpha_1 by -1/32,
    // so element 3 gets 0.046875 and -0.09375.
    packet<catalogue_index::device_geometry_laser_direction> body(4);
    using view = decltype(body)::view;
    view::put_num_angles_0(body.body(), 2);
    view::put_num_angles_1(body.body(), 2);
    put_vector(body, view::put_rotation_axis_0, {1, 0, 0});
    put_vector(body, view::put_rotation_axis_1, {0, 1, 0});
    for (std::uint64_t i = 0; i < 4; ++i) {
        view::put_alpha_0(body.body(), i, 0.015625f * static_cast<float>(i));
        view::put_alpha_1(body.body(), i, -0.03125f * static_cast<float>(i));
    }
    body.to(engine);
}

} // namespace engine_test
