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

rxp_packet units_of(double range_unit_metres)
{
    auto body = test_support::blank<ci::units>();
    using v = view<ci::units>;
    v::put_range_unit(body.data(), static_cast<float>(range_unit_metres));
    v::put_line_circle_count(body.data(), 4000u);
    v::put_frame_circle_count(body.data(), 360000u);
    v::put_systime_unit(body.data(), 1.0e-6f);
    return test_support::packet_of<ci::units>(body);
}

// Shots get code 1, echoes code 2.
rxp_packet header_with_codes()
{
    auto body = test_support::blank<ci::header>(2);
    using v = view<ci::header>;
    const scanlib::packet_index types[] = {ci::laser_shot_2angles, ci::echo};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& type = scanlib::packet_catalogue[types[i]];
        v::put_packet_id(body.data(), i, static_cast<std::uint16_t>(type.id));
        v::put_packet_version(body.data(), i, static_cast<std::uint16_t>(type.version));
    }
    return test_support::packet_of<ci::header>(body);
}

// The packet under the one-word header of `code` instead of its explicit one.
rxp_packet coded(const rxp_packet& packet, std::uint32_t code)
{
    rxp_packet words = {0xFFFFFF00u | code};
    words.insert(words.end(), packet.begin() + 2, packet.end());
    return words;
}

rxp_packet coded_shot(std::uint32_t counter)
{
    return coded(shot(counter, 100, 0), 1);
}

rxp_packet coded_echo(std::int32_t range_count)
{
    auto body = test_support::blank<ci::echo>();
    using v = view<ci::echo>;
    v::put_range(body.data(), range_count);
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
        header_with_codes(), units_of(1.0 / 1024), square_wheel(), notch(4.0f, 6.0f, 20.0f),
        coded_shot(1000),    coded_echo(5120),     // 5 m: taken by the gate
        coded_shot(1010),    coded_echo(10240),    // 10 m: a point
        units_of(1.0 / 512),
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
