/*
 * Checks the CSV lines the point cloud engine writes as targets are reported, through a small
 * engine that places a given target at a chosen index and fires on_target as the engine does.
 */
#include "engine_access.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace scanlib;
using namespace engine_test;

namespace {

// Reports a target it is given, as the engine does for the one it made.
struct reporting_engine : pointcloud {
    reporting_engine() : pointcloud(false) {}
    // Resizing to index + 1 makes the given target the last one, at target_count - 1.
    void report(const target& t, std::uint64_t index)
    {
        targets.assign(index + 1, target{});
        targets[index] = t;
        target_count = index + 1;
        on_target(echo_kind::interior);
    }
};

const std::string header = "X, Y, Z, targetcount, time, echo_range, amplitude, reflectance, "
                           "deviation, lineend, red, green, blue, temperature\n";

} // namespace

TEST(PointcloudCsv, WritesAHeaderOnceAndOneLinePerTarget)
{
    reporting_engine engine;
    std::ostringstream out;
    engine.csv_stream = &out;
    target t;
    t.x = 1.5f;
    t.y = -2.25f;
    t.z = 100;
    t.time = 12.5;
    t.echo_range = 100.25;
    t.amplitude = 3.5f;
    t.reflectance = -4.25f;
    t.deviation = 2;
    engine.report(t, 1);
    t.time = 1234.56789012345;
    t.lineend = 1;
    engine.report(t, 0);
    // Coordinates are padded to ten characters, the fourth column is the index passed to report,
    // and time keeps twelve significant digits.
    EXPECT_EQ(out.str(), header + "       1.5,     -2.25,       100,1,12.5,100.25,3.5,-4.25,2,0\n"
                                  "       1.5,     -2.25,       100,0,1234.56789012,100.25,3.5,"
                                  "-4.25,2,1\n");
}

TEST(PointcloudCsv, WithoutAStreamNothingIsWrittenAndNoHeaderFollowsLater)
{
    reporting_engine engine;
    engine.report(target{}, 0);
    // The header counts as written even with no stream, so none follows once a stream is set.
    EXPECT_TRUE(access::csv_header_written(engine));
    std::ostringstream out;
    engine.csv_stream = &out;
    engine.report(target{}, 0);
    EXPECT_EQ(out.str().find("X, Y, Z"), std::string::npos);
    EXPECT_EQ(out.str(), "         0,         0,         0,0,0,0,0,0,0,0\n");
}
