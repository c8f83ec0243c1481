/*
 * Checks the scan-mechanism distortion code: periodic cubic B-spline evaluation by eval_bspl,
 * interpolation in a quaternion table by apply_distortion_table, and the window,
 * deflection-window, scan-cone and facet-surface models built on mirror wheels and a wedge. Each
 * model is copied from a prepared base, given its nodes, and prepared, which builds
 * distortion_table; set_counts or compute_beam then writes a beam into a fixture. Most tests run a
 * plain model writing into a second fixture and compare the two beams, either as equal or as the
 * plain beam turned by the table entry at the model's angle. Nodes must be set before prepare, and
 * prepare must run again after any axis or node change.
 */
#include "model_fixture.hpp"

#include "scanmech/distortion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

using namespace scanlib;

namespace {

// Four equally spaced knots covering one period of 2π.
const std::vector<double> quarter_knots{0, pi / 2, pi, 3 * pi / 2};

// Every facet gets the normal (1, 0, 0) and 0, and prepare runs so the wheel's derived values are
// ready before a model copies it.
mirrorwheel prepared_wheel(const scanmech& base, std::size_t facets = 1)
{
    mirrorwheel wheel(base);
    wheel.facets.assign(facets, facet{{1, 0, 0}, 0});
    wheel.prepare();
    return wheel;
}

// Returns what() of a std::runtime_error, or "no error" if the call returns; exceptions of any
// other type propagate.
template <class F>
std::string error_of(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

std::vector<distortion_node> constant_nodes(std::size_t n, double t, double s)
{
    return std::vector<distortion_node>(n, distortion_node{t, s});
}

} // namespace

// All-ones node values give 1 at every point; a single 1 at the first knot gives 2/3 there, 1/6 at
// both neighbours and 0 opposite, and the point 2π wraps to the value at 0.
TEST(EvalBspl, PeriodicCubicSmoothsTheNodeValues)
{
    const std::vector<double> points{0, pi / 2, pi, 3 * pi / 2, 2 * pi};
    for (double v : eval_bspl(points, quarter_knots, {1, 1, 1, 1}, 2 * pi, 3))
        EXPECT_NEAR(v, 1.0, 1e-15);
    const std::vector<double> bump = eval_bspl(points, quarter_knots, {1, 0, 0, 0}, 2 * pi, 3);
    ASSERT_EQ(bump.size(), 5u);
    EXPECT_NEAR(bump[0], 2.0 / 3, 1e-15);
    EXPECT_NEAR(bump[1], 1.0 / 6, 1e-15);
    EXPECT_NEAR(bump[2], 0.0, 1e-15);
    EXPECT_NEAR(bump[3], 1.0 / 6, 1e-15);
    EXPECT_NEAR(bump[4], 2.0 / 3, 1e-15);
}

// A first knot below 0 let the span run one knot past the extended array at
// the end of the period; the others are the cases the span search names.
TEST(EvalBspl, SpansOutsideTheKnotsAreRejected)
{
    // 1025 points spanning 0 to 2π inclusive, in steps of 2π/1024.
    std::vector<double> points(1025);
    for (int j = 0; j < 1025; ++j)
        points[j] = 2 * pi * j / 1024;
    const std::vector<double> values{1, 2, 3, 4};
    struct Case {
        const char* what;
        std::vector<double> knots;
        std::vector<double> points;
    };
    const Case cases[] = {
        {"first knot below 0", {-0.1, pi / 2, pi, 3 * pi / 2}, points},
        {"first knot above 0", {0.1, pi / 2, pi, 3 * pi / 2}, points},
        {"point past the last knot", quarter_knots, {7 * pi}},
        {"point before the first knot", quarter_knots, {-10}},
        {"too few knots", {0, 1}, {0}},
    };
    // The node values are cut to the knot count, so the two-knot case passes two values.
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] {
                      eval_bspl(c.points, c.knots,
                                std::vector<double>(values.begin(),
                                                    values.begin() + c.knots.size()),
                                2 * pi, 3);
                  }),
                  "inconsistent data in eval_bspl")
            << c.what;
    // Valid knots over the same points give one value per point.
    EXPECT_EQ(eval_bspl(points, quarter_knots, values, 2 * pi, 3).size(), 1025u);
}

TEST(DistortionTable, InterpolatesNormalisedRotations)
{
    // An identity and a turn of 0.2 about y; position 0.5 sits halfway, giving a turn of 0.1 that
    // takes +z to (sin 0.1, 0, cos 0.1).
    const std::vector<quaternion> table{{1, 0, 0, 0}, quaternion_from_axis_angle(0.2, {0, 1, 0})};
    vector3 d{0, 0, 1};
    apply_distortion_table(table, 0.5, d);
    expect_near(d, {std::sin(0.1), 0, std::cos(0.1)});

    // Only a finite, non-negative position with a right neighbour is used;
    // -1 used to become the index 2^64 - 1, whose neighbour wrapped to 0.
    for (double position : {1.0, 1.5, -1.0, -0.5, -1e300, 1e300,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
        // Position 1 is the last entry, which has no right neighbour, and every other value in the
        // list lies outside the table or is not finite; each leaves the direction unchanged.
        vector3 unchanged{0, 0, 1};
        apply_distortion_table(table, position, unchanged);
        EXPECT_EQ(unchanged, (vector3{0, 0, 1})) << position;
    }
    vector3 unchanged{0, 0, 1};
    // An empty table also leaves the direction unchanged.
    apply_distortion_table({}, 0, unchanged);
    EXPECT_EQ(unchanged, (vector3{0, 0, 1}));
}

TEST(WindowDistortion, CorrectsByTheSineAlongTheSAxis)
{
    beam_fixture f;
    mirrorwheel_windowdistortion w(prepared_wheel(f.base));
    // Without nodes the model reports type 10, t_axis along y, and nodes starting at sine -0.5 in
    // steps of 0.25.
    EXPECT_EQ(w.model_type(), 10);
    EXPECT_EQ(w.t_axis, (vector3{0, 1, 0}));
    EXPECT_EQ(w.angle_sin_min, -0.5);
    EXPECT_EQ(w.angle_sin_inc, 0.25);
    // With the beam along +z (wheel angle 0), direction . s_axis is s_axis.z.
    w.nodes = {{0, 0}, {0.2, 0}, {0.4, 0}};
    struct Case {
        double s_z;
        double turn; // about y
    };
    // The position is (s_z + 0.5) / 0.25; for example -0.375 gives 0.5, halfway between turns 0
    // and 0.2, so 0.1, while 0.3 gives 3.2, past the last node.
    const Case cases[] = {
        {-0.5, 0},     // at angle_sin_min: the test is strict
        {-0.6, 0},     // below
        {-0.375, 0.1}, // halfway between nodes 0 and 1
        {-0.25, 0.2},  // node 1
        {-0.125, 0.3}, // halfway between nodes 1 and 2
        {0.0, 0}, // position 2: node 2 has no right neighbour
        {0.3, 0},
    };
    for (const Case& c : cases) {
        w.s_axis = {0, 0, c.s_z};
        // Prepare runs again because s_axis changed; counts of zero put the plain beam along +z.
        w.prepare();
        w.set_counts(0, 0, 0);
        SCOPED_TRACE(c.s_z);
        expect_near(f.direction, {std::sin(c.turn), 0, std::cos(c.turn)});
    }

    // Zero node angles make every table entry the identity quaternion.
    w.nodes = constant_nodes(5, 0, 0);
    w.s_axis = {0, 0, 1};
    w.prepare();
    for (const quaternion& q : w.distortion_table)
        EXPECT_EQ(q, (quaternion{1, 0, 0, 0}));
}

// A negative node step made the position -1 for a beam that lies one step
// above angle_sin_min; that read the entry before the table.
TEST(WindowDistortion, NegativeStepReadsNothing)
{
    // With a step of -0.25, an s_z of -0.25 gives the position (-0.25 + 0.5) / -0.25 = -1, and the
    // beam must stay along +z.
    beam_fixture f;
    mirrorwheel_windowdistortion w(prepared_wheel(f.base));
    w.nodes = {{0.1, 0}, {0.2, 0}};
    w.angle_sin_inc = -0.25;
    w.s_axis = {0, 0, -0.25};
    w.prepare();
    w.set_counts(0, 0, 0);
    EXPECT_EQ(f.direction, (vector3{0, 0, 1}));
}

TEST(WindowDistortion, DeflectionVariantTakesItsAxesFromTheMirror)
{
    beam_fixture f;
    mirrorwheel_deflection deflection(prepared_wheel(f.base));
    deflection.deflection_mirror_origin = {0, 3, 4};
    deflection.deflection_mirror_direction = {0, 0, -1};
    deflection.prepare();
    mirrorwheel_deflection_windowdistortion w(deflection);
    EXPECT_EQ(w.model_type(), 9);
    // The window's t axis is the normalised mirror origin (0, 3, 4) / 5, and its s axis is
    // perpendicular to it in the y-z plane.
    expect_near(w.t_axis, {0, 0.6, 0.8});
    expect_near(w.s_axis, {0, -0.8, 0.6});

    w.nodes = constant_nodes(3, 0, 0);
    w.prepare();
    w.set_counts(100, 0, 0);
    // Kept as a copy because the deflection wheel writes its beam into the same fixture.
    const vector3 corrected = f.direction;
    deflection.set_counts(100, 0, 0);
    expect_near(corrected, f.direction);
}

// The in-facet count is signed, as for the plain wheel: below line_angle_0 it
// used to wrap to a count near 2^32.
TEST(WindowDistortion, CountBelowTheFacetStartGivesTheWheelsAngle)
{
    beam_fixture f;
    mirrorwheel wheel = prepared_wheel(f.base, 4);
    // With four facets at 1000 counts each, the count 2500 falls in facet 2 at 500 counts, below
    // the start at 600, so the line angle is negative and must match the plain wheel's.
    wheel.line_angle_0 = 600;
    wheel.prepare();
    mirrorwheel_windowdistortion w(wheel);
    w.prepare();
    w.set_counts(2500, 0, 0);
    wheel.set_counts(2500, 0, 0);
    EXPECT_EQ(w.facet_index, 2);
    EXPECT_EQ(w.line_angle, wheel.line_angle);
    EXPECT_LT(w.line_angle, 0);
}

// The distortion wheels take the remainder of the line count unsigned; from
// 2^31 counts on a signed remainder is negative and put the beam elsewhere
// within the facet.
TEST(WindowDistortion, HighLineCountsTakeTheUnsignedRemainder)
{
    beam_fixture f;
    beam_fixture g;
    mirrorwheel wheel = prepared_wheel(g.base, 4); // 1000 counts per facet
    // 2^31 leaves 648 modulo 1000, so adding 500 leaves 148, and the facet number 2147484 is 0
    // modulo 4.
    const std::uint32_t line = 0x80000000u + 500;   // facet 0, 148 counts into it
    for (std::int32_t line_angle_0 : {0, 200}) {
        SCOPED_TRACE(line_angle_0);
        wheel.line_angle_0 = line_angle_0;
        wheel.prepare();

        mirrorwheel_windowdistortion window(wheel);
        window.prepare();
        window.set_counts(line, 0, 0);
        EXPECT_EQ(window.facet_index, 0);
        // The expected angle is 148 counts for a start of 0 and -52 counts for a start of 200.
        EXPECT_EQ(window.line_angle, (148 - line_angle_0) * window.line_angle_unit);

        // Past a full revolution the cone table is not applied: the wheel's beam.
        mirrorwheel_scanconedistortion cone(wheel);
        // The cone writes into fixture f, while the plain wheel writes into g, so the two beams
        // can be compared.
        cone.beam_origin = &f.origin;
        cone.beam_direction = &f.direction;
        cone.nodes = constant_nodes(4, 0.05, 0.02);
        cone.prepare();
        cone.set_counts(line, 0, 0);
        // The plain wheel's beam at the same in-facet angle, for comparison with the uncorrected
        // cone.
        wheel.compute_beam(0, (148 - line_angle_0) * wheel.line_angle_unit, 0);
        EXPECT_EQ(cone.facet_index, 0);
        EXPECT_EQ(f.direction, g.direction);
        EXPECT_EQ(f.origin, g.origin);
    }
}

TEST(ScanconeDistortion, ConstantNodesGiveTheSameTurnAtEveryAngle)
{
    beam_fixture f;
    mirrorwheel_scanconedistortion w(prepared_wheel(f.base));
    // Without nodes the cone model reports type 12, its axis along -x, and a starting beam π/9
    // from +x in the x-z plane.
    EXPECT_EQ(w.model_type(), 12);
    EXPECT_EQ(w.cone_axis_direction, (vector3{-1, 0, 0}));
    EXPECT_NEAR(w.beam_direction_0.x, std::cos(pi / 9), 1e-16);
    EXPECT_NEAR(w.beam_direction_0.z, std::sin(pi / 9), 1e-16);
    w.nodes = constant_nodes(4, 0.01, -0.02);
    w.prepare();
    // A second prepare rebuilds the table rather than growing it, so it still holds 1025 entries
    // at 1024/(2π) entries per radian.
    w.prepare();
    ASSERT_EQ(w.distortion_table.size(), 1025u);
    EXPECT_EQ(w.table_scale, 1024 / (2 * pi));

    const vector3 c = w.cone_axis_direction;
    const vector3 b = w.beam_direction_0;
    // The expected entry at angle a turns the t and s axes by a about the cone axis, then rotates
    // by the node's t angle about the turned t axis and by its s angle about the turned s axis.
    const vector3 t_axis = cross(b, c) / norm(cross(b, c));
    const vector3 s_axis = cross(t_axis, b);
    for (int j : {0, 1, 300, 512, 1024}) {
        const double angle = 2 * pi * j / 1024;
        const quaternion turn = quaternion_from_axis_angle(angle, c);
        const quaternion expected =
            quaternion_from_axis_angle(0.01, rotate_by_quaternion(turn, t_axis)) *
            quaternion_from_axis_angle(-0.02, rotate_by_quaternion(turn, s_axis));
        expect_near(w.distortion_table[j], expected, 1e-15);
    }
}

TEST(ScanconeDistortion, TooFewNodesKeepThePreviousTable)
{
    beam_fixture f;
    mirrorwheel_scanconedistortion w(prepared_wheel(f.base));
    // With no nodes, prepare throws and the table stays empty; with three nodes it throws and the
    // table built earlier is kept.
    EXPECT_EQ(error_of([&] { w.prepare(); }), "scanconedistortion table too small");
    EXPECT_TRUE(w.distortion_table.empty());
    w.nodes = constant_nodes(4, 0.01, 0.01);
    w.prepare();
    const auto table = w.distortion_table;
    w.nodes.pop_back();
    EXPECT_EQ(error_of([&] { w.prepare(); }), "scanconedistortion table too small");
    EXPECT_EQ(w.distortion_table, table);

    // A wedge cone rejects three nodes, and the facet-surface models reject three nodes or none.
    wedge base(f.base);
    wedge_scanconedistortion cone(base);
    cone.nodes = constant_nodes(3, 0, 0);
    EXPECT_EQ(error_of([&] { cone.prepare(); }), "scanconedistortion table too small");

    mirrorwheel_facetsurfacedistortion surface(prepared_wheel(f.base));
    surface.nodes.assign(3, facet_surface_node{});
    EXPECT_EQ(error_of([&] { surface.prepare(); }), "facetsurfacedistortion table too small");
    mirrorwheel_facetsurfacedistortion_D surface_d(prepared_wheel(f.base));
    EXPECT_EQ(error_of([&] { surface_d.prepare(); }), "facetsurfacedistortion table too small");
}

TEST(ScanconeDistortion, OneFacetCorrectsInComputeBeamSeveralInSetCounts)
{
    beam_fixture f;
    beam_fixture g;
    const auto nodes = constant_nodes(4, 0.05, 0.02);

    mirrorwheel plain1 = prepared_wheel(g.base, 1);
    mirrorwheel_scanconedistortion one(prepared_wheel(f.base, 1));
    one.nodes = nodes;
    one.prepare();
    // With one facet, compute_beam turns the beam by the table entry at 0.3 radians, 0.3 ×
    // table_scale entries in.
    one.compute_beam(0, 0.3, 0.2);
    plain1.compute_beam(0, 0.3, 0.2);
    vector3 expected = g.direction;
    apply_distortion_table(one.distortion_table, 0.3 * one.table_scale, expected);
    EXPECT_EQ(f.direction, expected);
    EXPECT_NE(f.direction, g.direction);

    mirrorwheel plain2 = prepared_wheel(g.base, 2);
    mirrorwheel_scanconedistortion two(prepared_wheel(f.base, 2));
    two.nodes = nodes;
    two.prepare();
    two.compute_beam(1, 0.3, 0.2); // a direct call is not corrected
    plain2.compute_beam(1, 0.3, 0.2);
    EXPECT_EQ(f.direction, g.direction);

    // With two facets, the count 2700 is corrected at the whole wheel angle 2700 ×
    // line_angle_unit, not at the in-facet angle.
    two.set_counts(2700, 100, 0); // corrected once, at the whole wheel angle
    plain2.set_counts(2700, 100, 0);
    EXPECT_EQ(two.line_angle, 2700 * two.line_angle_unit);
    expected = g.direction;
    apply_distortion_table(two.distortion_table, two.line_angle * two.table_scale, expected);
    EXPECT_EQ(f.direction, expected);

    // 4700 counts lies past the 4000 counts of one revolution, so the plain beam comes through
    // unchanged.
    two.set_counts(4000 + 700, 100, 0); // past a full revolution: no correction
    plain2.set_counts(4000 + 700, 100, 0);
    EXPECT_EQ(f.direction, g.direction);
}

// With one facet the in-facet angle below line_angle_0 used to wrap to an
// angle near 2^32 counts, which moved the beam to an unrelated wheel angle.
TEST(ScanconeDistortion, CountBelowTheFacetStartGivesTheWheelsBeam)
{
    beam_fixture f;
    beam_fixture g;
    mirrorwheel wheel = prepared_wheel(g.base, 1);
    wheel.line_angle_0 = 600;
    wheel.prepare();
    mirrorwheel_scanconedistortion cone(wheel);
    cone.nodes = constant_nodes(4, 0.05, 0.02);
    cone.beam_origin = &f.origin;
    cone.beam_direction = &f.direction;
    cone.prepare();
    // The count 500 lies below the start at 600, so there is no correction, while line_angle keeps
    // the whole count of 500.
    cone.set_counts(500, 0, 0);
    wheel.set_counts(500, 0, 0);
    EXPECT_EQ(f.direction, g.direction); // a negative angle has no table entry
    EXPECT_EQ(cone.line_angle, 500 * cone.line_angle_unit);
}

TEST(ScanconeDistortion, WedgeCorrectsAtTheLineAngle)
{
    beam_fixture f;
    beam_fixture g;
    // A wedge whose laser, axis and facets all lie along z, with refraction index 1.5.
    wedge plain(g.base);
    plain.laser_direction = {0, 0, 1};
    plain.wedge_axis_direction = {0, 0, 1};
    plain.facet1_direction = {0, 0, -1};
    plain.facet2_direction = {0, 0, 1};
    plain.refraction_index = 1.5;
    plain.prepare();
    wedge_scanconedistortion cone(plain);
    // The wedge cone reports type 11 and no facets.
    EXPECT_EQ(cone.model_type(), 11);
    EXPECT_EQ(cone.facet_count(), 0u);
    cone.beam_origin = &f.origin;
    cone.beam_direction = &f.direction;
    cone.nodes = {{0.01, 0}, {0.02, 0}, {0.03, 0.01}, {0.0, -0.01}};
    cone.prepare();
    cone.set_counts(1500, 0, 0);
    plain.set_counts(1500, 0, 0);
    vector3 expected = g.direction;
    // The wedge beam is turned by the entry at line_angle × table_scale, and its origin stays
    // unchanged.
    apply_distortion_table(cone.distortion_table, cone.line_angle * cone.table_scale, expected);
    EXPECT_EQ(f.direction, expected);
    EXPECT_EQ(f.origin, g.origin);
}

TEST(FacetSurfaceDistortion, CorrectionAxesTurnWithTheInFacetAngle)
{
    beam_fixture f;
    std::vector<facet_surface_node> nodes;
    for (int i = 0; i < 4; ++i)
        nodes.push_back({quarter_knots[i], 0.03, -0.01});

    // Copies the model, gives it the shared nodes, and returns its prepared table.
    auto table_of = [&](auto model) {
        model.nodes = nodes;
        model.prepare();
        return model.distortion_table;
    };
    const auto one = table_of(mirrorwheel_facetsurfacedistortion(prepared_wheel(f.base, 1)));
    const auto two = table_of(mirrorwheel_facetsurfacedistortion(prepared_wheel(f.base, 2)));
    const auto one_d = table_of(mirrorwheel_facetsurfacedistortion_D(prepared_wheel(f.base, 1)));
    const auto two_d = table_of(mirrorwheel_facetsurfacedistortion_D(prepared_wheel(f.base, 2)));
    ASSERT_EQ(one.size(), 1025u);
    EXPECT_EQ(one_d, one); // one facet: the plain angle for both
    for (int j : {0, 100, 255, 511}) {
        // With two facets, each half of the table repeats the one-facet table, while the D variant
        // with two facets at entry j matches the one-facet table at 2j.
        expect_near(two[j], one[j], 1e-15);         // within the first facet
        expect_near(two[j + 512], one[j], 1e-15);   // the second facet repeats it
        expect_near(two_d[j], one[2 * j], 1e-15);   // twice the angle
    }
}

// The distortion wheels correct the plain wheel's beam, and the window and
// B-spline wheels take the in-facet count unsigned; from a kept reflection
// they must give the beam they compute.
TEST(DistortionWheels, KeptReflectionsGiveTheComputedBeamBitForBit)
{
    // Four tilted facets and a one-facet copy are run through shots that go back and forth, and
    // each model must give the beam it computes from a kept reflection, bit for bit.
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    const mirrorwheel one_facet = [&wheel] {
        mirrorwheel one = wheel;
        one.facets.resize(1);
        one.prepare();
        return one;
    }();
    const std::vector<shot_counts> shots = back_and_forth_shots();
    const std::vector<distortion_node> nodes{{0.01, -0.02}, {0.02, 0.01}, {-0.01, 0.0}, {0.0, 0.03}};
    std::vector<facet_surface_node> surface_nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        surface_nodes.push_back({quarter_knots[i], nodes[i].t_rot_angle, nodes[i].s_rot_angle});
    {
        SCOPED_TRACE("window");
        mirrorwheel_windowdistortion window(wheel);
        window.nodes = nodes;
        // A start of -1 and a step of 0.5 spread the four nodes over sines from -1 to 0.5.
        window.angle_sin_min = -1;
        window.angle_sin_inc = 0.5;
        window.prepare();
        expect_kept_as_computed(window, shots);
    }
    {
        SCOPED_TRACE("deflection window");
        mirrorwheel_deflection deflection(wheel);
        deflection.deflection_mirror_direction = {0, -0.6, -0.8};
        deflection.deflection_mirror_origin = {0, 0.3, 0.4};
        deflection.prepare();
        mirrorwheel_deflection_windowdistortion window(deflection);
        window.nodes = nodes;
        window.angle_sin_min = -1;
        window.angle_sin_inc = 0.5;
        window.prepare();
        expect_kept_as_computed(window, shots);
    }
    const mirrorwheel* const wheels[] = {&wheel, &one_facet};
    // The cone and both facet-surface models run on the four-facet and the one-facet wheel.
    for (const mirrorwheel* base : wheels) {
        SCOPED_TRACE(testing::Message() << base->facet_count() << " facets");
        mirrorwheel_scanconedistortion cone(*base);
        cone.nodes = nodes;
        cone.prepare();
        expect_kept_as_computed(cone, shots);
        mirrorwheel_facetsurfacedistortion surface(*base);
        surface.nodes = surface_nodes;
        surface.prepare();
        expect_kept_as_computed(surface, shots);
        mirrorwheel_facetsurfacedistortion_D surface_d(*base);
        surface_d.nodes = surface_nodes;
        surface_d.prepare();
        expect_kept_as_computed(surface_d, shots);
    }
}
