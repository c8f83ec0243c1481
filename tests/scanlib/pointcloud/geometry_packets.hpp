#pragma once

// Geometry packets for the point-cloud engine's tests.

#include "engine_fixture.hpp"
#include "scanmech/mirrorwheel.hpp"

#include <cstdint>
#include <vector>

namespace engine_test {

// Fixed array field N of a packet, values 0 .. 2, from a vector.
template <unsigned N, packet_index I>
void put_vector(packet<I>& p, const vector3& v)
{
    using field_type = decltype(packet<I>::view::field_type(field_number<N>{}));
    field_type::put(p.body(), 0, static_cast<float>(v.x));
    field_type::put(p.body(), 1, static_cast<float>(v.y));
    field_type::put(p.body(), 2, static_cast<float>(v.z));
}

// All values are exact in single precision, so they come back unchanged.
inline const std::vector<facet> four_facets{
    {{1, 0, 0}, 0.125}, {{0, 0, 1}, 0.25}, {{-1, 0, 0}, 0.375}, {{0, 0, -1}, 0.5}};

template <class Body>
void put_wheel_axes(Body& body, const vector3& laser_direction = {0, 0, 1})
{
    put_vector<1>(body, {0, 0, -0.25});
    put_vector<2>(body, laser_direction);
    put_vector<3>(body, {0, 0.5, 0});
    put_vector<4>(body, {0, 1, 0});
}

template <class Body>
void put_facets(Body& body, const std::vector<facet>& facets)
{
    using view = typename Body::view;
    for (std::size_t i = 0; i < facets.size(); ++i) {
        view::put_e1(body.body(), i, static_cast<float>(facets[i].normal.x));
        view::put_e2(body.body(), i, static_cast<float>(facets[i].normal.y));
        view::put_e3(body.body(), i, static_cast<float>(facets[i].normal.z));
        view::put_e4(body.body(), i, static_cast<float>(facets[i].dist));
    }
}

inline void device_geometry(pointcloud& engine, const std::vector<facet>& facets = four_facets,
                            const vector3& laser_direction = {0, 0, 1})
{
    packet<catalogue_index::device_geometry> body(facets.size());
    put_wheel_axes(body, laser_direction);
    decltype(body)::view::put_f5(body.body(), -20);
    put_facets(body, facets);
    body.to(engine);
}

// Makes the current wheel a fan of 2 x 2 laser channels.
inline void laser_direction(pointcloud& engine)
{
    packet<catalogue_index::device_geometry_laser_direction> body(4);
    using view = decltype(body)::view;
    view::put_f1(body.body(), 2);
    view::put_f2(body.body(), 2);
    put_vector<3>(body, {1, 0, 0});
    put_vector<4>(body, {0, 1, 0});
    for (std::uint64_t i = 0; i < 4; ++i) {
        view::put_e1(body.body(), i, 0.015625f * static_cast<float>(i));
        view::put_e2(body.body(), i, -0.03125f * static_cast<float>(i));
    }
    body.to(engine);
}

} // namespace engine_test
