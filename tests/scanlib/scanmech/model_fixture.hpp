#pragma once

#include "scanmech/scanmech.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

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
