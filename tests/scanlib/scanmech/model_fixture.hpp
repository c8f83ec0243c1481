#pragma once

#include "scanmech/mirrorwheel.hpp"
#include "scanmech/scanmech.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

// The caller-owned beam vectors and a prepared default model with the given
// circle counts, as the point-cloud engine holds them.
struct beam_fixture {
    scanlib::vector3 origin{9, 9, 9};
    scanlib::vector3 direction{9, 9, 9};
    scanlib::scanmech base{&origin, &direction};

    explicit beam_fixture(std::uint32_t line_counts = 4000, std::uint32_t frame_counts = 4000)
    {
        base.line_circle_count = line_counts;
        base.frame_circle_count = frame_counts;
        base.range_unit = 0.001;
        base.prepare();
    }
    beam_fixture(const beam_fixture&) = delete;
    beam_fixture& operator=(const beam_fixture&) = delete;
};

inline void expect_near(const scanlib::vector3& actual, const scanlib::vector3& expected,
                        double tolerance = 1e-12)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline void expect_near(const scanlib::quaternion& actual, const scanlib::quaternion& expected,
                        double tolerance = 1e-12)
{
    EXPECT_NEAR(actual.w, expected.w, tolerance);
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Bit for bit: EXPECT_EQ takes 0 and -0 for one value, and no NaN for any.
inline ::testing::AssertionResult same_bits(double actual, double expected)
{
    if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected << " bit for bit";
}

inline ::testing::AssertionResult same_bits(const scanlib::vector3& actual,
                                            const scanlib::vector3& expected)
{
    for (auto [a, e] : {std::pair{actual.x, expected.x}, std::pair{actual.y, expected.y},
                        std::pair{actual.z, expected.z}})
        if (std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(e))
            return ::testing::AssertionFailure()
                   << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") is not ("
                   << expected.x << ", " << expected.y << ", " << expected.z << ") bit for bit";
    return ::testing::AssertionSuccess();
}

// The beam and everything a wheel's beam leaves in its members.
template <class Model>
void expect_same_beam(const Model& actual, const Model& expected)
{
    EXPECT_TRUE(same_bits(*actual.beam_direction, *expected.beam_direction));
    EXPECT_TRUE(same_bits(*actual.beam_origin, *expected.beam_origin));
    EXPECT_EQ(actual.facet_index, expected.facet_index);
    EXPECT_TRUE(same_bits(actual.line_angle, expected.line_angle));
    EXPECT_TRUE(same_bits(actual.frame_angle, expected.frame_angle));
    EXPECT_TRUE(same_bits(actual.line_sin, expected.line_sin));
    EXPECT_TRUE(same_bits(actual.line_cos, expected.line_cos));
    EXPECT_TRUE(same_bits(actual.frame_sin, expected.frame_sin));
    EXPECT_TRUE(same_bits(actual.frame_cos, expected.frame_cos));
    EXPECT_TRUE(same_bits(actual.reflected_direction, expected.reflected_direction));
    EXPECT_TRUE(same_bits(actual.reflected_origin, expected.reflected_origin));
    EXPECT_TRUE(same_bits(actual.facet_normal, expected.facet_normal));
    if constexpr (requires { actual.shift_direction; }) {
        EXPECT_TRUE(same_bits(actual.shift_direction, expected.shift_direction));
    }
}

// A copy of a model, with beam vectors of its own: it has kept nothing, and
// keeps no reflection before its own prepare, so its beams are computed, and
// its set_counts calls compute_beam through the virtual table.
template <class Model>
struct computing_copy {
    scanlib::vector3 origin;
    scanlib::vector3 direction;
    Model model;

    explicit computing_copy(const Model& from) : model(from)
    {
        model.beam_origin = &origin;
        model.beam_direction = &direction;
    }
    computing_copy(const computing_copy&) = delete;
    computing_copy& operator=(const computing_copy&) = delete;
};

// Gives a wheel (its scanmech part set) four facets whose reflections have no
// zero to hide behind: tilted facets at distances from a shifted axis, a laser
// off the axis, and facets that start 600 counts into their 1000 (with 4000
// line counts). Prepares it.
inline void tilt_four_facets(scanlib::mirrorwheel& wheel)
{
    wheel.set_laser_origin({0.011, -0.023, 0.031});
    wheel.set_laser_direction({0.0099995, 0.0199990, 0.9997500});
    wheel.mirror_axis_origin = {0.002, 0.05, 0.1};
    wheel.mirror_axis_direction = {0.0, 0.99995, 0.0099995};
    wheel.line_angle_0 = 600;
    wheel.facets = {{{0.995, 0.0998, 0.0}, 0.04},
                    {{0.0, 0.0995, -0.995}, 0.041},
                    {{-0.99, 0.1411, 0.0}, 0.039},
                    {{0.0, -0.0998, 0.995}, 0.0405}};
    wheel.prepare();
}

struct shot_counts {
    std::uint32_t line;
    std::uint32_t frame;
};

// Shots of a four-facet wheel of 4000 line counts: a line forth over two
// revolutions and back, counts from 2^31 on (a negative signed remainder), a
// frame count that changes back and forth within a line, a line over three
// revolutions at one frame count (each of its counts comes back within the
// frame), a count met twice in a row and then at another frame, and a frame
// count that comes back after others.
inline std::vector<shot_counts> back_and_forth_shots()
{
    std::vector<shot_counts> shots;
    for (std::uint32_t line = 0; line < 8000; line += 97)
        shots.push_back({line, 1000});
    for (std::uint32_t line = 7999; line >= 89; line -= 89)
        shots.push_back({line, 1001});
    for (std::uint32_t k = 0; k < 24; ++k)
        shots.push_back({0x80000000u + 331 * k, k % 2 == 0 ? 1000u : 3999u});
    for (std::uint32_t line = 0; line < 12000; line += 250)
        shots.push_back({line, 2000});
    for (const shot_counts shot : {shot_counts{1234, 2000}, shot_counts{1234, 2000},
                                   shot_counts{1234, 2001}, shot_counts{1234, 2000},
                                   shot_counts{1235, 2000}, shot_counts{2234, 2000}})
        shots.push_back(shot);
    for (std::uint32_t line = 250; line < 12000; line += 500)
        shots.push_back({line, 2000});
    return shots;
}

// Prepares the model and runs the shots through it twice, the second time
// from what it kept the first time, and each shot also through a computing
// copy of the model: the two agree bit for bit. `then` runs on both after
// each set_counts.
template <class Model, class Then>
void expect_kept_as_computed(Model& model, const std::vector<shot_counts>& shots, Then then)
{
    model.prepare();
    const Model before = model;
    for (int pass = 0; pass < 2; ++pass)
        for (const shot_counts& shot : shots) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", line count " << shot.line
                                            << ", frame count " << shot.frame);
            model.set_counts(shot.line, shot.frame, 0);
            then(model);
            computing_copy<Model> computed(before);
            computed.model.set_counts(shot.line, shot.frame, 0);
            then(computed.model);
            expect_same_beam(model, computed.model);
        }
}

template <class Model>
void expect_kept_as_computed(Model& model, const std::vector<shot_counts>& shots)
{
    expect_kept_as_computed(model, shots, [](Model&) {});
}
