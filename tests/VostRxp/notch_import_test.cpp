// The notch gate through the plug-in's passes. Shots and echoes under one-word
// headers take the passes' own way past the general dispatch, which selects a
// shot's static notch gate again only after a packet of the general way: such
// a packet may change what the gate is made of (here the range unit) without
// selecting it itself.

#include "VostRxp/Import.hpp"

#include "rxp_writer.hpp"
#include "scan_packets.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace scan_packets;

rxp_packet coded_shot(std::uint32_t counter)
{
    return coded(shot(counter, 100, 0), 1);
}

rxp_packet coded_echo(std::int32_t range_count)
{
    auto body = test_support::blank<ci::echo>();
    using v = view<ci::echo>;
    v::put_range_count(body.data(), range_count);
    v::put_amplitude(body.data(), std::uint16_t{1000}); // 10 in the default unit
    return coded(test_support::packet_of<ci::echo>(body), 2);
}

rxp_packet notch(float low_metres, float high_metres, float amplitude)
{
    auto body = test_support::blank<ci::notch_filter>();
    using v = view<ci::notch_filter>;
    v::put_notch_range_low(body.data(), low_metres);
    v::put_notch_range_high(body.data(), high_metres);
    v::put_notch_amplitude(body.data(), amplitude);
    return test_support::packet_of<ci::notch_filter>(body);
}

} // namespace

TEST(NotchThroughThePasses, ANewRangeUnitMovesTheGateOfTheNextShot)
{
    // The gate takes echoes between 4 and 6 m. Range count 5120 is 5 m at first,
    // then 10 m once the unit doubles; count 2560 is then 5 m.
    const std::vector<rxp_packet> packets = {
        header_with_codes(), units(1.0 / 1024), square_wheel(), notch(4.0f, 6.0f, 20.0f),
        coded_shot(1000),    coded_echo(5120),     // 5 m: taken by the gate
        coded_shot(1010),    coded_echo(10240),    // 10 m: a point
        units(1.0 / 512),
        coded_shot(1020),    coded_echo(5120),     // now 10 m: a point
        coded_shot(1030),    coded_echo(2560),     // now 5 m: taken by the gate
        meas_stop()};
    test_support::temp_folder folder;
    const std::string path = folder.file("scan.rxp");
    test_support::write_rxp_file(path, packets);

    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    ASSERT_TRUE(VostRxp::importPoints(path, points, values, pose));
    ASSERT_EQ(points.cols(), 2);
    // Both points lie about 10 m from the wheel.
    for (Eigen::Index i = 0; i < points.cols(); ++i)
        EXPECT_NEAR(points.col(i).norm(), 10.0, 0.5) << points.col(i).transpose();
}
