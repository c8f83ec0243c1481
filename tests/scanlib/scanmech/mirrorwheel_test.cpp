#include "model_fixture.hpp"

#include "exceptions.hpp"
#include "scanmech/mirrorwheel.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace scanlib;

// Arrays, which this program allocates only for kept reflections, are counted.
namespace {
std::size_t array_allocations = 0;
} // namespace

void* operator new[](std::size_t size)
{
    ++array_allocations;
    return ::operator new(size);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

mirrorwheel four_facet_wheel(const scanmech& base)
{
    mirrorwheel wheel(base);
    wheel.facets = {{{1, 0, 0}, 0}, {{0, 0, -1}, 0}, {{-1, 0, 0}, 0}, {{0, 0, 1}, 0}};
    wheel.prepare();
    return wheel;
}

} // namespace

TEST(Mirrorwheel, DefaultsReflectTheLaserAtTwiceTheWheelAngle)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    EXPECT_EQ(wheel.model_type(), 1);
    ASSERT_EQ(wheel.facet_count(), 1u);
    EXPECT_EQ(wheel.facets[0], (facet{{1, 0, 0}, 0}));
    EXPECT_EQ(wheel.laser_direction(), (vector3{0, 0, 1}));
    EXPECT_EQ(wheel.mirror_axis_direction, (vector3{0, 1, 0}));
    wheel.prepare();
    EXPECT_EQ(wheel.counts_per_facet, 4000u);

    wheel.compute_beam(0, 0, 0);
    EXPECT_EQ(f.direction, (vector3{0, 0, 1}));
    for (double theta : {0.1, pi / 8, pi / 4, 0.7, -0.3}) {
        wheel.compute_beam(0, theta, 0);
        expect_near(wheel.facet_normal, {std::cos(theta), 0, -std::sin(theta)});
        expect_near(f.direction, {std::sin(2 * theta), 0, std::cos(2 * theta)});
        EXPECT_EQ(f.origin, (vector3{0, 0, 0}));
    }

    // The frame rotation turns the reflected beam about z.
    wheel.compute_beam(0, pi / 4, pi / 2);
    expect_near(wheel.reflected_direction, {1, 0, 0});
    expect_near(f.direction, {0, 1, 0});
}

// A wheel that was never prepared divided by zero counts per facet in
// set_counts: a wheel is prepared as it is built, for its defaults, and a base
// for which it cannot be builds none.
TEST(Mirrorwheel, IsPreparedAsBuilt)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    EXPECT_EQ(wheel.counts_per_facet, 4000u);
    wheel.set_counts(500, 1000, 0); // a line angle of pi / 4, a frame angle of pi / 2
    expect_near(f.direction, {0, 1, 0});

    beam_fixture no_line_counts(0);
    EXPECT_THROW(mirrorwheel{no_line_counts.base}, scanlib_exception);
}

TEST(Mirrorwheel, FacetAndInFacetCountFromTheLineCount)
{
    beam_fixture f;
    mirrorwheel wheel = four_facet_wheel(f.base);
    EXPECT_EQ(wheel.counts_per_facet, 1000u);

    struct Case {
        std::uint32_t line;
        std::int32_t line_angle_0;
        std::int32_t facet;
        std::int32_t in_facet_counts;
    };
    const Case cases[] = {
        {2500, 0, 2, 500},    {2500, 600, 2, -100}, {7999, 0, 3, 999},
        {0, 0, 0, 0},         {4000, 0, 0, 0},      {3999, -1, 3, 1000},
    };
    for (const Case& c : cases) {
        wheel.line_angle_0 = c.line_angle_0;
        wheel.set_counts(c.line, 1000, 5);
        EXPECT_EQ(wheel.facet_index, c.facet) << c.line;
        EXPECT_DOUBLE_EQ(wheel.line_angle, c.in_facet_counts * wheel.line_angle_unit) << c.line;
        EXPECT_DOUBLE_EQ(wheel.frame_angle, pi / 2);
    }
}

TEST(Mirrorwheel, PrepareFollowsTheFacetList)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    wheel.prepare();
    wheel.facets.push_back({{0, 0, 1}, 0.5});
    wheel.prepare();
    ASSERT_EQ(wheel.facet_rotations.size(), 2u);
    EXPECT_EQ(wheel.facet_rotations[1].dist, 0.5);
    EXPECT_EQ(wheel.counts_per_facet, 2000u);

    // A plane at distance 0.5 from the axis moves the reflected origin.
    wheel.compute_beam(1, 0, 0);
    expect_near(f.direction, {0, 0, -1});
    expect_near(f.origin, {0, 0, 1});
}

// A wheel without facets, or with fewer counts per revolution than facets,
// used to divide by zero when prepared.
TEST(Mirrorwheel, RejectsParametersThatLeaveNoCountsPerFacet)
{
    beam_fixture f(3);
    mirrorwheel wheel(f.base);
    wheel.prepare();
    wheel.facets.clear();
    EXPECT_THROW(wheel.prepare(), scanlib_exception);

    wheel.facets.assign(4, facet{{1, 0, 0}, 0});
    try {
        wheel.prepare();
        FAIL() << "no exception";
    } catch (const scanlib_exception& e) {
        EXPECT_STREQ(e.what(), "mirrorwheel::prepare: fewer line counts per revolution than facets");
    }
    // The last good derived values stay in use.
    EXPECT_EQ(wheel.counts_per_facet, 3u);
    wheel.set_counts(5, 0, 0);
    EXPECT_EQ(wheel.facet_index, 0);
}

// 2^32 - 1 counts per facet is -1 as a signed number; the remainder of
// INT32_MIN by it trapped, and subtracting line_angle_0 overflowed.
TEST(Mirrorwheel, SignedInFacetCountNeitherTrapsNorOverflows)
{
    beam_fixture f(0xFFFFFFFF);
    mirrorwheel wheel(f.base);
    wheel.prepare();
    wheel.set_counts(0x80000000u, 0, 0);
    EXPECT_EQ(wheel.facet_index, 0);
    EXPECT_EQ(wheel.line_angle, 0.0);

    beam_fixture g(4000);
    mirrorwheel small(g.base);
    small.line_angle_0 = std::numeric_limits<std::int32_t>::max();
    small.prepare();
    small.set_counts(0xFFFFFFFEu, 0, 0); // -2 - INT32_MAX wraps to INT32_MAX
    EXPECT_EQ(small.line_angle, std::numeric_limits<std::int32_t>::max() * small.line_angle_unit);
}

// The facet and the in-facet count are taken from one unsigned division, and
// from a signed one only where the count or the counts per facet reach 2^31:
// they must be what the three divisions of their definition give, for counts
// either side of each facet's end and of 2^31.
TEST(Mirrorwheel, FacetAndInFacetCountAsDefinedForAnyCount)
{
    const std::uint32_t circles[] = {4000, 4001, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF};
    const std::int32_t offsets[] = {0, 600, -1, std::numeric_limits<std::int32_t>::min()};
    for (const std::uint32_t circle : circles)
        for (const std::size_t facets : {1, 3, 4})
            for (const std::int32_t offset : offsets) {
                beam_fixture f(circle);
                mirrorwheel wheel(f.base);
                wheel.facets.assign(facets, facet{{1, 0, 0}, 0});
                wheel.line_angle_0 = offset;
                wheel.prepare();
                const std::uint32_t per_facet = wheel.counts_per_facet;
                std::vector<std::uint32_t> lines;
                for (const std::uint32_t at : {0u, per_facet, 2 * per_facet, circle, 0x80000000u})
                    for (const std::uint32_t delta : {0u, 1u, 2u})
                        lines.insert(lines.end(), {at + delta, at - delta});
                for (const std::uint32_t line : lines) {
                    SCOPED_TRACE(testing::Message() << circle << " counts, " << facets
                                                    << " facets, offset " << offset << ", line "
                                                    << line);
                    wheel.set_counts(line, 0, 0);
                    const auto remainder = static_cast<std::int64_t>(static_cast<std::int32_t>(line)) %
                                           static_cast<std::int32_t>(per_facet);
                    const auto in_facet = static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(remainder) - static_cast<std::uint32_t>(offset));
                    EXPECT_EQ(wheel.facet_index, static_cast<std::int32_t>(line / per_facet % facets));
                    EXPECT_TRUE(same_bits(wheel.line_angle, in_facet * wheel.line_angle_unit));
                }
            }
}

// A wheel keeps the reflection of each facet and line angle it meets; a beam
// from what it kept must be the beam it computes.
TEST(MirrorwheelKeptReflections, GiveTheComputedBeamBitForBit)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    expect_kept_as_computed(wheel, back_and_forth_shots());
}

// A kept reflection is found by the counts of the shot before; called directly,
// compute_beam must still give the beam of its own facet and angle.
TEST(MirrorwheelKeptReflections, OnlyTheSameFacetAndAngleBitsFindOne)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    wheel.set_counts(2345, 77, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double angle = wheel.line_angle;
    struct Case {
        std::uint32_t facet;
        double line_angle;
        double frame_angle;
    };
    const Case cases[] = {
        {2, angle, 0.5},  {1, angle, 0.5}, {2, -angle, 0.5}, {2, angle, -0.5}, {0, 0.0, 0.0},
        {0, -0.0, -0.0},  {0, 0.0, 0.0},   {3, nan, 0.25},   {3, nan, 0.25},   {3, 0.1, nan},
        {3, 0.1, nan},    {2, angle, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.facet << ", " << c.line_angle << ", " << c.frame_angle);
        computing_copy<mirrorwheel> computed(wheel);
        wheel.compute_beam(c.facet, c.line_angle, c.frame_angle);
        computed.model.compute_beam(c.facet, c.line_angle, c.frame_angle);
        expect_same_beam(wheel, computed.model);
    }
}

// The laser is a parameter, read as it is; a reflection kept for it must not
// serve once it has moved, whether or not the wheel was prepared since.
TEST(MirrorwheelKeptReflections, FollowTheLaserAndPrepare)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    const auto expect_computed = [&wheel](std::uint32_t line) {
        wheel.set_counts(line, 500, 0);
        computing_copy<mirrorwheel> computed(wheel);
        computed.model.set_counts(line, 500, 0);
        expect_same_beam(wheel, computed.model);
    };
    expect_computed(1700);
    expect_computed(1700);

    // Each coordinate on its own, moved by a thousandth, by its last bit and to
    // a NaN, back to where it was prepared in between.
    const vector3 origin = wheel.laser_origin();
    const vector3 direction = wheel.laser_direction();
    using move = double (*)(double);
    const move moves[] = {
        [](double v) { return v + 0.001; },
        [](double v) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ 1); },
        [](double) { return std::numeric_limits<double>::quiet_NaN(); },
    };
    for (const move moved_by : moves)
        for (double vector3::*coordinate : {&vector3::x, &vector3::y, &vector3::z})
            for (const bool moves_origin : {true, false}) {
                vector3 moved = moves_origin ? origin : direction;
                moved.*coordinate = moved_by(moved.*coordinate);
                if (moves_origin)
                    wheel.set_laser_origin(moved);
                else
                    wheel.set_laser_direction(moved);
                expect_computed(1700);
                wheel.set_laser_origin(origin);
                wheel.set_laser_direction(direction);
                expect_computed(1700);
            }

    wheel.set_laser_direction({0, 0.6, 0.8});
    expect_computed(1700);
    wheel.set_laser_origin({0.5, 0, 0});
    expect_computed(1700);
    wheel.set_laser_direction({-0.0, 0.6, 0.8});
    expect_computed(1700);
    wheel.prepare();
    expect_computed(1700);
    expect_computed(1700);

    // New facets, the same counts.
    wheel.facets[1].dist = 0.5;
    wheel.mirror_axis_direction = {0, 1, 0};
    wheel.prepare();
    expect_computed(1700);
    expect_computed(1700);
}

// A pass that computes no beams still computes the one of the geometry
// packet's set_counts: a single beam takes no slots. Once there are slots, a
// shot allocates nothing, however many reflections it keeps or meets again.
TEST(MirrorwheelKeptReflections, SlotsForTheSecondReflectionOnly)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    const std::size_t before = array_allocations;
    wheel.set_counts(1700, 500, 0);
    EXPECT_EQ(array_allocations, before);
    wheel.set_counts(1700, 500, 0);
    EXPECT_EQ(array_allocations, before + 1);
    expect_kept_as_computed(wheel, back_and_forth_shots());
    wheel.prepare();
    for (const shot_counts shot : back_and_forth_shots())
        wheel.set_counts(shot.line, shot.frame, 0);
    EXPECT_EQ(array_allocations, before + 1);
}

// A wheel assigned another takes none of its own kept reflections along.
TEST(MirrorwheelKeptReflections, AnAssignedWheelStartsAfresh)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    mirrorwheel other(f.base);
    tilt_four_facets(other);
    other.facets[2].normal = {-0.6, 0, 0.8};
    other.prepare();
    wheel.set_counts(2222, 10, 0);
    other.set_counts(2222, 10, 0);
    wheel = other;
    wheel.set_counts(2222, 10, 0);
    computing_copy<mirrorwheel> computed(other);
    computed.model.set_counts(2222, 10, 0);
    expect_same_beam(wheel, computed.model);
}

// A wheel keeps the beam of a reflection turned by the frame angle it met last;
// calls with other angles in between, or another frame count, must not leave
// a kept beam in place of the computed one.
TEST(MirrorwheelKeptReflections, KeptBeamsFollowTheFrameAngle)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    wheel.set_counts(1700, 500, 0);
    const double angle = wheel.line_angle;
    const double frame = wheel.frame_angle;
    struct Step {
        bool counts; // set_counts(line, frame) or compute_beam(facet, angle, frame)
        std::uint32_t line_or_facet;
        double angle_or_line;
        double frame;
    };
    const Step steps[] = {
        {true, 1700, 0, 500},       {true, 1700, 0, 500},     {false, 1, angle, frame},
        {false, 1, angle, -frame},  {true, 1700, 0, 500},     {false, 1, angle, 0.25},
        {true, 1700, 0, 500},       {true, 1700, 0, 501},     {true, 1700, 0, 500},
        {false, 1, angle, frame},   {false, 2, angle, frame}, {true, 1700, 0, 500},
        {true, 5700, 0, 500},       {true, 1701, 0, 500},     {true, 1700, 0, 0},
        {false, 1, angle, -0.0},    {true, 1700, 0, 0},       {true, 1700, 0, 500},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.counts << ", " << s.line_or_facet << ", "
                                        << s.angle_or_line << ", " << s.frame);
        computing_copy<mirrorwheel> computed(wheel);
        if (s.counts) {
            const auto frame_count = static_cast<std::uint32_t>(s.frame);
            wheel.set_counts(s.line_or_facet, frame_count, 0);
            computed.model.set_counts(s.line_or_facet, frame_count, 0);
        } else {
            wheel.compute_beam(s.line_or_facet, s.angle_or_line, s.frame);
            computed.model.compute_beam(s.line_or_facet, s.angle_or_line, s.frame);
        }
        expect_same_beam(wheel, computed.model);
    }
}

// What a wheel derives from a line count holds for the parameters it was
// derived with: line_angle_0 is read as it is, and a prepare that fails on the
// facets has already taken a new line circle count's unit.
TEST(MirrorwheelKeptReflections, LineCountsFollowTheirParameters)
{
    beam_fixture f;
    mirrorwheel wheel(f.base);
    tilt_four_facets(wheel);
    const std::vector<facet> facets = wheel.facets;
    struct Case {
        const char* change;
        void (*apply)(mirrorwheel&, const std::vector<facet>&);
    };
    const Case cases[] = {
        {"none", [](mirrorwheel&, const std::vector<facet>&) {}},
        {"line_angle_0", [](mirrorwheel& w, const std::vector<facet>&) { w.line_angle_0 = 450; }},
        {"line_angle_0 back",
         [](mirrorwheel& w, const std::vector<facet>&) { w.line_angle_0 = 600; }},
        {"failed prepare, new circle count",
         [](mirrorwheel& w, const std::vector<facet>&) {
             w.line_circle_count = 3600;
             w.facets.clear();
             EXPECT_THROW(w.prepare(), scanlib_exception);
         }},
        {"prepared again",
         [](mirrorwheel& w, const std::vector<facet>& kept) {
             w.facets = kept;
             w.prepare();
         }},
        {"two facets",
         [](mirrorwheel& w, const std::vector<facet>& kept) {
             w.facets.assign(kept.begin(), kept.begin() + 2);
             w.prepare();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.apply(wheel, facets);
        for (std::uint32_t line : {1700u, 2500u, 1700u, 0x80000123u, 0x80000123u, 3599u, 7999u}) {
            SCOPED_TRACE(line);
            wheel.set_counts(line, 77, 0);
            computing_copy<mirrorwheel> computed(wheel);
            computed.model.set_counts(line, 77, 0);
            expect_same_beam(wheel, computed.model);
            EXPECT_EQ(wheel.facet_index, computed.model.facet_index);
        }
    }
}
