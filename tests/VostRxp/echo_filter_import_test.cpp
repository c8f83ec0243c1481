// The echo filter through the plug-in's passes, which keep only the first target
// of a shot and skip work on later ones: whatever they skip must not change what
// is reported. A filter switched on in the middle of a shot compares the shot's
// targets at its end, so every target made before the switch still needs the
// range and amplitude the filter reads.

#include "VostRxp/Import.hpp"

#include "rxp_writer.hpp"
#include "scan_packets.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace scan_packets;

rxp_packet echo_of(double metres, std::uint16_t amplitude)
{
    auto body = test_support::blank<ci::echo>();
    using v = view<ci::echo>;
    v::put_range_count(body.data(), static_cast<std::int32_t>(metres / range_unit));
    v::put_amplitude(body.data(), amplitude);
    return test_support::packet_of<ci::echo>(body);
}

// The built-in filter with two amplitude classes, split at a tiny amplitude:
// a reference of class 0 drops nothing, one of class 1 (any echo with an
// amplitude) drops every earlier target.
rxp_packet builtin_filter()
{
    auto body = test_support::blank<ci::dyntrig>(2);
    using v = view<ci::dyntrig>;
    v::put_first_class_amplitude(body.data(), 0.0f);
    v::put_class_width(body.data(), 1.0e-9f);
    // Row 1: no threshold after (drops no later target), a huge one before.
    v::put_threshold_before(body.data(), 1, 1.0e30f);
    return test_support::packet_of<ci::dyntrig>(body);
}

// The table-driven filter: every reference with an amplitude drops every
// earlier target; a reference of amplitude 0 is below the table and drops none.
rxp_packet table_filter()
{
    // Two rows of: amplitude, then two (distance, threshold) columns.
    const std::vector<float> floats = {1.0e-9f, -1.0e9f, 1.0e30f, 1.0e9f, 1.0e30f,
                                       1.0e9f,  -1.0e9f, 1.0e30f, 1.0e9f, 1.0e30f};
    auto body = test_support::blank<ci::dyntrig_pre>(floats.size());
    using v = view<ci::dyntrig_pre>;
    v::put_pairs_per_row(body.data(), std::uint8_t{2});
    for (std::size_t i = 0; i < floats.size(); ++i)
        v::put_table_value(body.data(), i, floats[i]);
    return test_support::packet_of<ci::dyntrig_pre>(body);
}

} // namespace

TEST(EchoFilterThroughThePasses, AFilterSwitchedOnAfterTheSecondEchoDropsTheFirst)
{
    const struct {
        const char* name;
        rxp_packet filter;
    } cases[] = {{"built-in filter", builtin_filter()}, {"table-driven filter", table_filter()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A weak echo, then a strong one further on; the filter comes after both.
        const std::vector<rxp_packet> packets = {units(), square_wheel(),   shot(1000, 100, 0),
                                                 echo_of(5.0, 10),  echo_of(7.0, 5000), c.filter,
                                                 meas_stop()};
        test_support::temp_folder folder;
        const std::string path = folder.file("scan.rxp");
        test_support::write_rxp_file(path, packets);

        Eigen::MatrixXd points, pose;
        Eigen::VectorXf values;
        ASSERT_TRUE(VostRxp::importPoints(path, points, values, pose));
        // The first target, streamed with its place when the second echo came,
        // then reported again by the filter at the shot's end: dropped.
        ASSERT_EQ(points.cols(), 2);
        EXPECT_FALSE(std::isnan(points(0, 0)));
        EXPECT_TRUE(std::isnan(points(0, 1)) && std::isnan(points(1, 1)) &&
                    std::isnan(points(2, 1)))
            << points.col(1).transpose();
    }
}
