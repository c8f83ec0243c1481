#include "model_fixture.hpp"

#include "exceptions.hpp"
#include "scanmech/mirrorwheel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace scanlib;

namespace {

mirrorwheel prepared_wheel(const scanmech& base, std::size_t facets = 1)
{
    mirrorwheel wheel(base);
    wheel.facets.assign(facets, facet{{1, 0, 0}, 0});
    wheel.prepare();
    return wheel;
}

} // namespace

TEST(MirrorwheelExitpane, ShiftsTheOriginAlongThePaneNormal)
{
    beam_fixture f;
    mirrorwheel_exitpane pane(prepared_wheel(f.base));
    pane.exit_pane_direction = {0, 0, 1};
    pane.exit_pane_thickness = 0.02;

    pane.exit_pane_index = 1; // no refraction: no shift
    pane.prepare();
    EXPECT_EQ(pane.pane_k, 0.0);
    pane.set_counts(0, 0, 0);
    EXPECT_EQ(f.origin, (vector3{0, 0, 0}));
    EXPECT_EQ(f.direction, (vector3{0, 0, 1}));

    // Along the normal through glass of index 1.5 the beam keeps its line; the
    // origin moves back by (1 - index) times the thickness.
    pane.exit_pane_index = 1.5;
    pane.prepare();
    EXPECT_EQ(pane.pane_k, -1.25);
    pane.set_counts(0, 1000, 0);
    expect_near(f.origin, {0, 0, -0.01});
    EXPECT_EQ(f.direction, (vector3{0, 0, 1}));
}

TEST(MirrorwheelDeflection, FacetFromThePhaseAndReflectionInTheMirror)
{
    beam_fixture f;
    mirrorwheel_deflection wheel(prepared_wheel(f.base, 4));
    wheel.deflection_mirror_direction = {0, 0, -1};
    wheel.deflection_mirror_origin = {0, 0, 1};
    wheel.prepare();
    EXPECT_DOUBLE_EQ(wheel.facet_phase, pi / 4 + 4 * pi);
    EXPECT_EQ(wheel.mirror_offset, (vector3{0, 0, 2}));

    wheel.set_counts(0, 0, 0);
    EXPECT_EQ(wheel.facet_index, 0);
    EXPECT_EQ(wheel.line_angle, 0.0);
    // +z off the wheel, mirrored in the plane z = 1.
    expect_near(f.direction, {0, 0, -1});
    expect_near(f.origin, {0, 0, 2});

    wheel.set_counts(3000, 0, 0); // 3 pi / 2
    EXPECT_EQ(wheel.facet_index, 1);
    EXPECT_DOUBLE_EQ(wheel.line_angle, 3 * pi / 2);
}

// Past two revolutions the phase went negative and so did the facet index,
// which then read before the facet records.
TEST(MirrorwheelDeflection, FacetIndexStaysInRangeForAnyCount)
{
    beam_fixture f;
    mirrorwheel_deflection wheel(prepared_wheel(f.base, 4));
    wheel.deflection_mirror_direction = {0, 0, -1};
    wheel.prepare();

    wheel.set_counts(5 * 4000 + 3000, 0, 0); // a whole number of turns later
    EXPECT_EQ(wheel.facet_index, 1);
    for (std::uint64_t line = 0; line <= 0xFFFFFFFFu; line += 0x00F00F01u) {
        wheel.set_counts(static_cast<std::uint32_t>(line), 0, 0);
        EXPECT_GE(wheel.facet_index, 0);
        EXPECT_LT(wheel.facet_index, 4);
    }
}

TEST(MirrorwheelBiaxial, ShiftTableAndRangeDependentShift)
{
    beam_fixture f;
    mirrorwheel_biaxial wheel(prepared_wheel(f.base));
    wheel.aperture_direction = {1, 0, 0};
    wheel.biaxial_shift = {{10, 0.05f}, {20, 0.02f}};
    wheel.prepare();
    wheel.prepare(); // a second run rebuilds rather than appends
    EXPECT_EQ(wheel.shift_range_max, 20.0);
    EXPECT_EQ(wheel.shift_step, 0.02);
    ASSERT_EQ(wheel.shift_table.size(), 1000u);
    for (int k : {0, 250, 499})
        EXPECT_FLOAT_EQ(wheel.shift_table[k], 0.05f) << k;
    EXPECT_NEAR(wheel.shift_table[750], 0.035, 1e-6);
    EXPECT_NEAR(wheel.shift_table[999], 0.02, 1e-4);

    wheel.set_counts(0, 0, 0); // facet normal +x turns the aperture to -x
    expect_near(wheel.shift_direction, {-1, 0, 0});
    struct Case {
        double range;
        double shift;
    };
    const Case cases[] = {{-1, 0}, {0, 0}, {5, 0.05}, {15.01, 0.03497}, {20, 0}, {25, 0}};
    for (const Case& c : cases) {
        vector3 point;
        wheel.point_at_range(point, c.range);
        expect_near(point, {-c.shift, 0, c.range}, 1e-6);
    }
}

TEST(MirrorwheelBiaxial, NoPairsNoShift)
{
    beam_fixture f;
    mirrorwheel_biaxial wheel(prepared_wheel(f.base));
    wheel.aperture_direction = {1, 0, 0};
    wheel.prepare();
    EXPECT_EQ(wheel.shift_range_max, 0.0);
    wheel.set_counts(100, 200, 0);
    vector3 point, plain;
    wheel.point_at_range(point, 3);
    wheel.scanmech::point_at_range(plain, 3);
    EXPECT_EQ(point, plain);
}

// Pairs at one range made 0/0 entries; now the later shift holds from there.
TEST(MirrorwheelBiaxial, EqualRangesMakeAStepNotNaN)
{
    beam_fixture f;
    mirrorwheel_biaxial wheel(prepared_wheel(f.base));
    wheel.aperture_direction = {1, 0, 0};
    wheel.biaxial_shift = {{0, 0.25f}, {0, 0.5f}, {10, 0.75f}};
    wheel.prepare();
    ASSERT_EQ(wheel.shift_table.size(), 1000u);
    for (double v : wheel.shift_table)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(wheel.shift_table[0], 0.25);
    EXPECT_EQ(wheel.shift_table[1], 0.5);
    EXPECT_NEAR(wheel.shift_table[500], 0.625, 1e-9);
}

TEST(MirrorwheelNodding, FrameAngleTurnsTheSecondMirror)
{
    beam_fixture f;
    mirrorwheel_nodding wheel(prepared_wheel(f.base));
    EXPECT_EQ(wheel.nodding_facet, (facet{{1, 0, 0}, 0}));
    EXPECT_EQ(wheel.nodding_axis_direction, (vector3{0, 1, 0}));
    wheel.prepare();
    for (double phi : {0.0, 0.3, pi / 4, 1.2}) {
        wheel.compute_beam(0, pi / 4, phi); // +x off the wheel
        expect_near(f.direction, {-std::cos(2 * phi), 0, std::sin(2 * phi)});
        expect_near(f.origin, {0, 0, 0});
    }

    wheel.nodding_axis_origin = {0.5, 0, 0};
    wheel.prepare();
    wheel.compute_beam(0, pi / 4, 0);
    expect_near(f.origin, {1, 0, 0});
}

TEST(MirrorwheelFanbeam, ChannelDirectionsAndSelection)
{
    beam_fixture f;
    mirrorwheel_fanbeam fan(prepared_wheel(f.base));
    fan.num_angles_0 = 4;
    fan.num_angles_1 = 2;
    fan.rotation_axis_0 = {0, 1, 0};
    fan.rotation_axis_1 = {1, 0, 0};
    for (int i = 0; i < 8; ++i)
        fan.rotation_angles.push_back({0.01 * i, -0.02 * i});
    fan.prepare();
    fan.prepare();
    ASSERT_EQ(fan.channel_directions.size(), 8u);
    EXPECT_EQ(fan.base_direction, (vector3{0, 0, 1}));
    expect_near(fan.channel_directions[6],
                rotate_about_axis(rotate_about_axis({0, 0, 1}, {0, 1, 0}, 0.06), {1, 0, 0}, -0.12));

    beam_fixture g;
    mirrorwheel reference(prepared_wheel(g.base));

    fan.set_counts(300, 500, 0);
    reference.set_counts(300, 500, 0);
    EXPECT_EQ(f.direction, g.direction);

    fan.select_channel(2, 1);
    reference.set_laser_direction(fan.channel_directions[6]);
    reference.set_counts(300, 500, 0);
    EXPECT_EQ(f.direction, g.direction);
    EXPECT_EQ(f.origin, g.origin);

    // The next shot is back on the base direction.
    fan.set_counts(300, 500, 0);
    reference.set_laser_direction({0, 0, 1});
    reference.set_counts(300, 500, 0);
    EXPECT_EQ(f.direction, g.direction);
}

// The channel index comes from the shot packet and read past the table.
TEST(MirrorwheelFanbeam, ChannelOutsideTheTableIsRejected)
{
    beam_fixture f;
    mirrorwheel_fanbeam fan(prepared_wheel(f.base));
    fan.num_angles_0 = 4;
    fan.rotation_angles.assign(8, {0.1, 0.2});
    fan.rotation_axis_0 = {0, 1, 0};
    fan.rotation_axis_1 = {1, 0, 0};
    fan.prepare();
    fan.set_counts(0, 0, 0);
    fan.select_channel(3, 1);
    EXPECT_THROW(fan.select_channel(0, 2), scanlib_exception);
    EXPECT_THROW(fan.select_channel(4, 1), scanlib_exception);
    EXPECT_THROW(fan.select_channel(0xFFFFFFFFu, 0xFFFFFFFFu), scanlib_exception);
}

// After a channel the laser direction parameter is still the base direction,
// so preparing again (for instance after saving and reloading the
// parameters) keeps the fan in place.
TEST(MirrorwheelFanbeam, SelectingAChannelKeepsTheParameters)
{
    beam_fixture f;
    mirrorwheel_fanbeam fan(prepared_wheel(f.base));
    fan.num_angles_0 = 2;
    fan.rotation_angles = {{0.1, 0}, {0.2, 0}};
    fan.rotation_axis_0 = {0, 1, 0};
    fan.rotation_axis_1 = {1, 0, 0};
    fan.prepare();
    const auto before = fan.channel_directions;
    fan.set_counts(0, 0, 0);
    fan.select_channel(1, 0);
    EXPECT_EQ(fan.laser_direction(), (vector3{0, 0, 1}));
    fan.prepare();
    EXPECT_EQ(fan.channel_directions, before);
}

// The variants mirror, shift or fan out the plain wheel's reflection; from a
// kept reflection they must give the beam they compute.
TEST(MirrorwheelVariants, KeptReflectionsGiveTheComputedBeamBitForBit)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    const std::vector<shot_counts> shots = back_and_forth_shots();
    {
        SCOPED_TRACE("exit pane");
        mirrorwheel_exitpane pane(wheel);
        pane.exit_pane_direction = {0, 0.0998, 0.995};
        pane.exit_pane_thickness = 0.02;
        pane.exit_pane_index = 1.5;
        pane.prepare();
        expect_kept_as_computed(pane, shots);
    }
    {
        SCOPED_TRACE("deflection mirror");
        mirrorwheel_deflection deflection(wheel);
        deflection.deflection_mirror_direction = {0, -0.6, -0.8};
        deflection.deflection_mirror_origin = {0, 0.1, 0.3};
        deflection.prepare();
        expect_kept_as_computed(deflection, shots);
    }
    {
        SCOPED_TRACE("biaxial");
        mirrorwheel_biaxial biaxial(wheel);
        biaxial.aperture_direction = {0.3, 0.0, 0.954};
        biaxial.biaxial_shift = {{1, 0.01f}, {10, 0.02f}};
        biaxial.prepare();
        expect_kept_as_computed(biaxial, shots);
    }
    {
        SCOPED_TRACE("nodding mirror");
        mirrorwheel_nodding nodding(wheel);
        nodding.nodding_axis_origin = {0.1, 0.0, 0.2};
        nodding.nodding_facet = {{0.8, 0.0, 0.6}, 0.05};
        nodding.prepare();
        expect_kept_as_computed(nodding, shots);
    }

    mirrorwheel_fanbeam fan(wheel);
    fan.num_angles_0 = 4;
    fan.rotation_axis_0 = {0, 1, 0};
    fan.rotation_axis_1 = {1, 0, 0};
    for (int i = 0; i < 8; ++i)
        fan.rotation_angles.push_back({0.01 * i, -0.02 * i});
    fan.prepare();
    {
        SCOPED_TRACE("fan beam");
        expect_kept_as_computed(fan, shots);
    }
    // A channel points the laser elsewhere: it is reflected as it points, and
    // the base direction of the next beam finds its own reflections again.
    {
        SCOPED_TRACE("fan beam channel");
        expect_kept_as_computed(fan, shots, [](mirrorwheel_fanbeam& m) {
            m.select_channel(static_cast<std::uint32_t>(m.facet_index), 1);
        });
    }
    {
        SCOPED_TRACE("fan beam after a channel");
        expect_kept_as_computed(fan, shots, [](mirrorwheel_fanbeam& m) {
            m.select_channel(static_cast<std::uint32_t>(m.facet_index), 1);
            m.compute_beam(static_cast<std::uint32_t>(m.facet_index), m.line_angle, m.frame_angle);
        });
    }
}

// A plain wheel's set_counts computes its beam itself; a variant made from a
// prepared plain wheel, prepared or not yet, must still get its own beam, the
// one its compute_beam gives for the same counts.
TEST(MirrorwheelVariants, SetCountsGivesTheVariantsOwnBeam)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    wheel.set_counts(1700, 500, 0);

    mirrorwheel_exitpane pane(wheel);
    pane.exit_pane_direction = {0, 0.0998, 0.995};
    pane.exit_pane_thickness = 0.02;
    pane.exit_pane_index = 1.5;
    mirrorwheel_nodding nodding(wheel);
    nodding.nodding_axis_origin = {0.1, 0.0, 0.2};
    nodding.nodding_facet = {{0.8, 0.0, 0.6}, 0.05};
    mirrorwheel_biaxial biaxial(wheel);
    biaxial.aperture_direction = {0.3, 0.0, 0.954};
    mirrorwheel_deflection deflection(wheel);
    deflection.deflection_mirror_direction = {0, -0.6, -0.8};
    deflection.deflection_mirror_origin = {0, 0.1, 0.3};
    mirrorwheel plain(f.base);
    plain = pane; // a plain wheel again, from a variant

    struct Case {
        const char* name;
        mirrorwheel& model;
        void (*prepare)(mirrorwheel&);
    };
    const Case cases[] = {
        {"exit pane", pane,
         [](mirrorwheel& m) { static_cast<mirrorwheel_exitpane&>(m).prepare(); }},
        {"nodding mirror", nodding,
         [](mirrorwheel& m) { static_cast<mirrorwheel_nodding&>(m).prepare(); }},
        {"biaxial", biaxial,
         [](mirrorwheel& m) { static_cast<mirrorwheel_biaxial&>(m).prepare(); }},
        {"deflection mirror", deflection,
         [](mirrorwheel& m) { static_cast<mirrorwheel_deflection&>(m).prepare(); }},
        {"plain from a variant", plain, [](mirrorwheel& m) { m.prepare(); }},
    };
    for (const Case& c : cases)
        for (int prepared = 0; prepared < 2; ++prepared) {
            SCOPED_TRACE(testing::Message() << c.name << (prepared ? ", prepared" : ""));
            if (prepared)
                c.prepare(c.model);
            for (int pass = 0; pass < 2; ++pass) {
                c.model.set_counts(1700, 500, 0);
                const vector3 origin = *c.model.beam_origin;
                const vector3 direction = *c.model.beam_direction;
                c.model.compute_beam(static_cast<std::uint32_t>(c.model.facet_index),
                                     c.model.line_angle, c.model.frame_angle);
                EXPECT_TRUE(same_bits(origin, *c.model.beam_origin));
                EXPECT_TRUE(same_bits(direction, *c.model.beam_direction));
            }
        }
}
