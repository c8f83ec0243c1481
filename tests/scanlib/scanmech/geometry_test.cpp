/*
 * Tests the geometry helpers that the scan models rest on: `sin_cos` and its cache, axis-angle and
 * quaternion rotations, and facet rotations. It also checks how the base `scanmech` turns line,
 * frame and facet counts into a beam. `beam_fixture` owns an origin and a direction vector, and a
 * model holds pointers to them, so `set_counts` on any model writes the fixture's vectors. A
 * `mirrorwheel` built from the base model copies those pointers together with the base's counts
 * and range unit, and it needs `prepare` before `set_counts`.
 */
#include "model_fixture.hpp"

#include "scanmech/mirrorwheel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace scanlib;

TEST(SinCos, ExactAtZeroAndPiAndMatchesTheLibraryElsewhere)
{
    // `pi` must equal `acos(-1)` bit for bit, so the exact checks at `pi` below compare against
    // the same constant the library uses.
    EXPECT_EQ(pi, std::acos(-1.0));

    const sine_cosine zero = sin_cos(0.0);
    EXPECT_EQ(zero.sine, 0.0);
    EXPECT_EQ(zero.cosine, 1.0);
    const sine_cosine half_turn = sin_cos(pi); // tangent of exactly 0 on the far side
    EXPECT_EQ(half_turn.sine, 0.0);
    EXPECT_EQ(half_turn.cosine, -1.0);
    const sine_cosine full_turn = sin_cos(2 * pi);
    EXPECT_NEAR(full_turn.sine, 0.0, 1e-15);
    EXPECT_EQ(full_turn.cosine, 1.0);

    // The angles include values just either side of zero, negative angles and 40, which is several
    // turns, so every quadrant and large arguments are compared against the standard library to
    // 1e-14.
    for (double angle : {-3.0, -pi / 2, -1e-9, 1e-9, 0.5, pi / 2, 2.0, 3 * pi / 2, 5.0, 7.0, 40.0}) {
        const sine_cosine sc = sin_cos(angle);
        EXPECT_NEAR(sc.sine, std::sin(angle), 1e-14) << angle;
        EXPECT_NEAR(sc.cosine, std::cos(angle), 1e-14) << angle;
    }
}

// A frame angle stays for a whole line; its sine and cosine are kept, and must
// be what sin_cos gives, also after other angles and for 0, -0 and NaN.
TEST(SinCosCache, RepeatedAnglesGiveWhatSinCosGives)
{
    sin_cos_cache cache;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // `0.0` and `-0.0` compare equal with `==` though their bit patterns differ, and NaN never
    // equals itself, so `same_bits` is used to tell these cases apart; the angles also alternate
    // so a repeat follows both the same and a different angle.
    for (double angle : {0.3, 0.3, 2.0, 0.3, 0.3, 0.0, -0.0, -0.0, 0.0, nan, nan, 4.0, 4.0}) {
        SCOPED_TRACE(angle);
        const sine_cosine expected = sin_cos(angle);
        // Each angle goes through both entry points, `repeated` returning a reference and the call
        // operator returning a copy, and both must match `sin_cos` exactly.
        const sine_cosine& repeated = cache.repeated(angle);
        EXPECT_TRUE(same_bits(repeated.sine, expected.sine));
        EXPECT_TRUE(same_bits(repeated.cosine, expected.cosine));
        const sine_cosine slot = cache(angle);
        EXPECT_TRUE(same_bits(slot.sine, expected.sine));
        EXPECT_TRUE(same_bits(slot.cosine, expected.cosine));
    }
}

TEST(Rotations, AxisAngleAndQuaternionsAgree)
{
    // Right-handed quarter turns: about z, x goes to y; about y, z goes to x.
    expect_near(rotate_about_axis({1, 0, 0}, {0, 0, 1}, pi / 2), {0, 1, 0});
    expect_near(rotate_about_axis({0, 0, 1}, {0, 1, 0}, pi / 2), {1, 0, 0});

    // A zero angle gives the identity whatever the axis, and the axis length does not matter:
    // (0,0,2) matches (0,0,1) exactly, and (3,4,0) matches its unit vector (0.6,0.8,0) to 1e-15.
    EXPECT_EQ(quaternion_from_axis_angle(0.0, {0.3, -2, 5}), (quaternion{1, 0, 0, 0}));
    EXPECT_EQ(quaternion_from_axis_angle(0.7, {0, 0, 2}), quaternion_from_axis_angle(0.7, {0, 0, 1}));
    expect_near(quaternion_from_axis_angle(0.7, {3, 4, 0}),
                quaternion_from_axis_angle(0.7, {0.6, 0.8, 0}), 1e-15);

    const vector3 v{0.2, -0.5, 0.8};
    const vector3 axis{0.6, 0.8, 0};
    // The quaternion path and the direct axis-angle path must rotate the same vector to the same
    // place.
    expect_near(rotate_by_quaternion(quaternion_from_axis_angle(1.1, axis), v),
                rotate_about_axis(v, axis, 1.1));

    // About x first, then y: y turns into z, z into x.
    expect_near(rotate_by_quaternion(quaternion_from_angles(pi / 2, pi / 2, 0), {0, 1, 0}),
                {1, 0, 0});
    // Then z: x turns into y.
    expect_near(rotate_by_quaternion(quaternion_from_angles(0, pi / 2, pi / 2), {0, 0, 1}),
                {0, 1, 0});
}

TEST(FacetRotation, TurnsTheVectorAboutTheAxis)
{
    const vector3 normal{0.6, 0.0, 0.8};
    const vector3 axis{0, 1, 0};
    // The facet distance is stored unchanged, and `turned` takes a precomputed sine and cosine so
    // that one `sin_cos` result can serve several facets.
    const facet_rotation r = make_facet_rotation(normal, axis, 0.25);
    EXPECT_EQ(r.dist, 0.25);
    for (double angle : {0.0, 0.4, 2.5, -1.0})
        expect_near(r.turned(sin_cos(angle)), rotate_about_axis(normal, axis, angle));
}

TEST(BaseModel, DirectionFromCountsAndPointAtRange)
{
    beam_fixture f;
    scanmech& m = f.base;
    EXPECT_EQ(m.model_type(), 0);
    EXPECT_EQ(m.facet_count(), 0u);
    // The default fixture has 4000 counts per circle, so 1000 counts below is a quarter turn.
    EXPECT_EQ(m.line_angle_unit, 2 * pi / 4000);

    // The arguments are line count, frame count and facet index; the base model stores the index,
    // and with zero counts the beam leaves the origin along +z.
    m.set_counts(0, 0, 7);
    EXPECT_EQ(m.facet_index, 7);
    EXPECT_EQ(f.origin, (vector3{0, 0, 0}));
    EXPECT_EQ(f.direction, (vector3{0, 0, 1}));

    m.set_counts(1000, 0, 0); // a quarter revolution
    expect_near(f.direction, {1, 0, 0});
    // A quarter turn of the frame then carries +x to +y, and `frame_sin` keeps the sine of that
    // frame angle, here 1.
    m.set_counts(1000, 1000, 0);
    expect_near(f.direction, {0, 1, 0});
    EXPECT_NEAR(m.frame_sin, 1.0, 1e-15);

    vector3 point;
    m.point_at_range(point, 0);
    EXPECT_EQ(point, f.origin);
    // The range is used as given and is not scaled by `range_unit` (0.001 here): 2.5 lands 2.5
    // along the +y direction.
    m.point_at_range(point, 2.5);
    expect_near(point, {0, 2.5, 0});
}

TEST(BaseModel, DerivedModelsWriteTheCallersVectors)
{
    beam_fixture f;
    // The wheel copies the base's pointers, line count and range unit, so it writes the fixture's
    // vectors and not its own.
    mirrorwheel wheel(f.base);
    EXPECT_EQ(wheel.beam_origin, &f.origin);
    EXPECT_EQ(wheel.beam_direction, &f.direction);
    EXPECT_EQ(wheel.line_circle_count, 4000u);
    EXPECT_EQ(wheel.range_unit, 0.001);
    wheel.prepare();
    // 500 of 4000 counts is 2π·500/4000 = π/4, and a mirror turned by π/4 turns the reflected beam
    // by π/2.
    wheel.set_counts(500, 0, 0); // wheel angle pi/4 reflects +z into +x
    expect_near(f.direction, {1, 0, 0});
}
