/*
 * Tests two scan mechanism models that share a beam fixture. Each model gets its fields set and
 * prepare() called; set_counts or compute_beam then leaves the outgoing beam in the fixture's
 * direction and origin, where the tests read it.
 */
#include "model_fixture.hpp"

#include "scanmech/wedge.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace scanlib;

namespace {

// Both facets are perpendicular to the wedge axis and the beam runs along that axis, so no index
// can bend the beam. prepare() runs only after every field is set.
wedge flat_wedge(const scanmech& base, double index)
{
    wedge w(base);
    w.laser_direction = {0, 0, 1};
    w.wedge_axis_origin = {0, 0, 1};
    w.wedge_axis_direction = {0, 0, 1};
    w.facet1_direction = {0, 0, -1};
    w.facet2_direction = {0, 0, 1};
    w.facet_distance = -0.5;
    w.refraction_index = index;
    w.prepare();
    return w;
}

} // namespace

TEST(Wedge, ParallelFacesKeepTheDirectionAndCountTheOpticalPath)
{
    beam_fixture f;
    wedge air = flat_wedge(f.base, 1);
    EXPECT_EQ(air.model_type(), 2);
    EXPECT_EQ(air.facet_count(), 0u);
    // The wedge has no facets, yet the third count goes straight into facet_index; the gimbal
    // mirror below keeps 0 for the same call.
    air.set_counts(0, 0, 3);
    EXPECT_EQ(air.facet_index, 3);
    EXPECT_EQ(f.direction, (vector3{0, 0, 1}));
    EXPECT_EQ(f.origin, (vector3{0, 0, 0}));

    wedge glass = flat_wedge(f.base, 1.5);
    EXPECT_EQ(glass.index_term, 1.25);
    glass.set_counts(0, 0, 0);
    EXPECT_EQ(f.direction, (vector3{0, 0, 1}));
    // With index 1.5 the origin moves back 0.25 along z and the direction stays; with index 1 the
    // origin does not move.
    EXPECT_EQ(f.origin, (vector3{0, 0, -0.25}));

    // Faces perpendicular to the axis do not care about the wedge angle.
    glass.set_counts(1234, 0, 0);
    expect_near(f.direction, {0, 0, 1});
    expect_near(f.origin, {0, 0, -0.25});
}

TEST(Wedge, FrameCountHasNoEffect)
{
    beam_fixture f;
    wedge w = flat_wedge(f.base, 1.5);
    // This unit vector (0.01 + 0.99 = 1) tilts the first facet so the beam bends, which the last
    // check proves; otherwise an unchanged beam would prove nothing.
    w.facet1_direction = {0.1, 0, -0.99498743710662};
    w.prepare();
    w.set_counts(700, 0, 0);
    const vector3 direction = f.direction;
    const vector3 origin = f.origin;
    w.set_counts(700, 3000, 0);
    EXPECT_EQ(w.frame_angle, 0.0);
    EXPECT_EQ(f.direction, direction);
    EXPECT_EQ(f.origin, origin);
    EXPECT_NE(direction, (vector3{0, 0, 1}));
}

TEST(Gimbalmountmirror, DefaultMirrorLetsTheBeamPass)
{
    beam_fixture f;
    gimbalmountmirror g(f.base);
    EXPECT_EQ(g.model_type(), 8);
    EXPECT_EQ(g.facet_count(), 0u);
    g.facet_distance = 0;
    g.prepare();
    for (std::uint32_t line : {0u, 300u, 1000u, 2500u})
        for (std::uint32_t frame : {0u, 700u, 3999u}) {
            g.set_counts(line, frame, 9);
            EXPECT_EQ(g.facet_index, 0);
            expect_near(f.direction, {0, 0, 1});
            expect_near(f.origin, {0, 0, 0});
        }
}

TEST(Gimbalmountmirror, FrameAngleSweepsTheReflectedBeam)
{
    beam_fixture f;
    gimbalmountmirror g(f.base);
    g.facet_direction = {0, 0, -1};
    g.line_mirror_axis_direction = {0, 1, 0};
    g.frame_mirror_axis_direction = {0, 0, 1};
    g.facet_distance = 0;
    g.prepare();
    for (double phi : {0.0, 0.4, pi / 2, 2.0, 4.5}) {
        // The beam starts along +z. With the second angle at pi/4 it leaves in the xy plane, and
        // phi turns it about z; for example, phi = pi/2 gives (0, -1, 0).
        g.compute_beam(0, pi / 4, phi);
        expect_near(f.direction, {-std::cos(phi), -std::sin(phi), 0});
        EXPECT_NEAR(norm(f.direction), 1.0, 1e-15);
        expect_near(f.origin, {0, 0, 0});
    }
}
