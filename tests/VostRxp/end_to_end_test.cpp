// The sample scan imported end to end through readRxp, and what the host's
// records look like afterwards.

#include "VostRxp/Exports.hpp"
#include "VostRxp/Import.hpp"

#include "VostCore/Log/Log.hpp"

#include "input/connection.hpp"
#include "input/rxpmarker.hpp"
#include "open/create_connection.hpp"
#include "pointcloud/pointcloud.hpp"

#include "rxp_writer.hpp"
#include "sample_scan.hpp"
#include "scan_packets.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

using namespace VostRxp;

namespace {

constexpr sample_scan::layout shape{3, 5};
constexpr Eigen::Index sample_points = 15;

class SampleScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.file("sample.rxp");
        sample_scan::write(path, shape);
    }
    test_support::temp_folder folder;
    std::string path;
};

} // namespace

TEST_F(SampleScan, EveryShotGivesOnePoint)
{
    EXPECT_EQ(countPoints(path), static_cast<std::uint64_t>(sample_points));

    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));
    EXPECT_EQ(points.rows(), 3);
    EXPECT_EQ(points.cols(), sample_points);
    EXPECT_EQ(values.size(), sample_points);
    EXPECT_EQ(pose, scanPose());
}

TEST_F(SampleScan, AShotFinishedByTheStreamsLastPacketCounts)
{
    // One shot with one echo; only the closing meas_stop, the stream's last
    // packet, finishes the shot and so reports its target.
    const test_support::rxp_packet shot = {0xFFFFFFFF, (10u << 16) | 2, 1000, 1200, 0};
    const test_support::rxp_packet echo = {0xFFFFFFFF, 42u << 16, 12000, 3000u | (200u << 16),
                                           5u << 16};
    const test_support::rxp_packet meas_stop = {0xFFFFFFFF, 32u << 16};
    const std::string one_shot = folder.file("one_shot.rxp");
    test_support::write_rxp_file(one_shot, {shot, echo, meas_stop});
    EXPECT_EQ(countPoints(one_shot), 1u);

    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    ASSERT_TRUE(readRxp(one_shot, nullptr, points, nullptr, values, pose));
    EXPECT_EQ(points.cols(), 1);

    // Without the closing packet the shot stays open and yields nothing.
    test_support::write_rxp_file(one_shot, {shot, echo});
    EXPECT_EQ(countPoints(one_shot), 0u);
}

TEST_F(SampleScan, RecordsOfAnyShapeTakeTheImportedOnes)
{
    // Points and values take the importer's storage; a pose of 16 doubles keeps its.
    Eigen::MatrixXd points(3, sample_points), pose(2, 8);
    Eigen::VectorXf values(sample_points);
    const double* pose_storage = pose.data();
    const float* values_storage = values.data();
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));
    EXPECT_EQ(pose.data(), pose_storage);
    EXPECT_EQ(pose.rows(), 4);
    EXPECT_NE(values.data(), values_storage);

    Eigen::MatrixXd transposed(sample_points, 3), other(3, sample_points + 1);
    ASSERT_TRUE(readRxp(path, nullptr, transposed, nullptr, values, pose));
    EXPECT_EQ(transposed.rows(), 3);
    EXPECT_EQ(transposed, points);
    ASSERT_TRUE(readRxp(path, nullptr, other, nullptr, values, pose));
    EXPECT_EQ(other, points);
}

namespace {

struct expected_point {
    double x, y, z;
    float value;
};

// Imports `packets` through readRxp and compares every point with the hand-worked
// one (the floats of the engine are exact to well within 1e-5 m at these ranges).
void expectImported(const std::vector<test_support::rxp_packet>& packets,
                    const std::vector<expected_point>& expected)
{
    test_support::temp_folder folder;
    const std::string path = folder.file("scan.rxp");
    test_support::write_rxp_file(path, packets);
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));
    ASSERT_EQ(points.rows(), 3);
    ASSERT_EQ(points.cols(), static_cast<Eigen::Index>(expected.size()));
    ASSERT_EQ(values.size(), static_cast<Eigen::Index>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto c = static_cast<Eigen::Index>(i);
        EXPECT_NEAR(points(0, c), expected[i].x, 1e-5);
        EXPECT_NEAR(points(1, c), expected[i].y, 1e-5);
        EXPECT_NEAR(points(2, c), expected[i].z, 1e-5);
        EXPECT_FLOAT_EQ(values[c], expected[i].value);
    }
}

} // namespace

TEST(HandWorkedScan, PointsAndValuesOfASquareWheel)
{
    using namespace scan_packets;
    // Reflectance -25 dB .. 5 dB maps to 0 .. 1.
    expectImported(
        {units(), square_wheel(), extents(-25, 5),
         // Facet 2 at line angle 2 pi * 250 / 4000 = pi / 8: its normal (sin, 0, cos)(pi / 8)
         // sends the laser along (-sin, 0, -cos)(pi / 4) from 0.2 n; the head at frame
         // angle pi / 2 turns x into y. At 10 m:
         //   y = 0.2 sin(pi / 8) - 10 sin(pi / 4) = 0.0765367 - 7.0710678
         //   z = 0.2 cos(pi / 8) - 10 cos(pi / 4) = 0.1847759 - 7.0710678
         shot(1000, 2250, 90000), echo(10, -1000),
         // Facet 1 at angle 0, normal (1, 0, 0) along the wheel's face: the laser
         // passes on along +z from (0.2, 0, 0); only the first of two echoes counts.
         shot(2000, 1000, 0), echo(5, -2500), echo(7, 0),
         // Facet 3 at pi / 4: normal (-sin, 0, cos)(pi / 4) turns the laser to +x from
         // 0.2 n; the head at pi turns x into -x. At 20 m:
         //   x = 0.2 sin(pi / 4) - 20, z = 0.2 cos(pi / 4)
         shot(3000, 3500, 180000), echo(20, 500),
         // A shot without echoes gives no point.
         shot(4000, 0, 0), meas_stop()},
        {{0, 0.0765366865 - 7.0710678119, 0.1847759065 - 7.0710678119, 0.5f},
         {0.2, 0, 5, 0.0f},
         {0.1414213562 - 20, 0, 0.1414213562, 1.0f}});
}

TEST(HandWorkedScan, FanBeamShotsGiveTheirFirstEcho)
{
    using namespace scan_packets;
    // Facet 0 at angle 0, normal (0, 0, -1), mirrors the laser back from (0, 0, -0.2):
    // channel 0 runs along -z, channel 1 (turned by 0.5 rad about x) along
    // (0, -sin 0.5, -cos 0.5). Channeled echoes carry reflectance 0.
    expectImported({units(), square_wheel(), two_channel_fan(0.5f),
                    channeled_shot(1000, 0, {{10, 1}}),
                    channeled_shot(2000, 0, {{4, 0}, {6, 1}, {8, 0}}), meas_stop()},
                   {{0, -10 * 0.4794255386, -0.2 - 10 * 0.8775825619, 0.0f},
                    {0, 0, -4.2, 0.0f}});
}

namespace {

// The first (or only) target of every shot as the whole engine makes it: beams,
// times and every later target included.
class first_targets : public scanlib::pointcloud {
public:
    first_targets() : scanlib::pointcloud(false) {}
    void on_target(scanlib::echo_kind kind) override
    {
        scanlib::pointcloud::on_target(kind);
        if (kind == scanlib::echo_kind::single || kind == scanlib::echo_kind::first)
            kept.push_back(targets[target_count - 1]);
    }
    std::vector<scanlib::target> kept;
};

test_support::rxp_packet echo_of(double metres, std::uint16_t amplitude, std::int16_t cdb)
{
    using v = scan_packets::view<scanlib::catalogue_index::echo>;
    auto body = test_support::blank<scanlib::catalogue_index::echo>();
    v::put_range_count(body.data(), static_cast<std::int32_t>(metres / scan_packets::range_unit));
    v::put_amplitude(body.data(), amplitude);
    v::put_reflectance(body.data(), cdb);
    return test_support::packet_of<scanlib::catalogue_index::echo>(body);
}

// Drops an earlier target of a shot when a later one follows and the earlier
// amplitude is at most 15 (counts of 0.01) plus the earlier range less the later.
test_support::rxp_packet echo_filter()
{
    namespace ci = scanlib::catalogue_index;
    using v = scan_packets::view<ci::dyntrig>;
    auto body = test_support::blank<ci::dyntrig>(1);
    v::put_class_width(body.data(), 1.0e9f); // one amplitude class
    v::put_threshold_before(body.data(), 0, 15.0f);
    v::put_decay_before(body.data(), 0, 1.0f);
    return test_support::packet_of<ci::dyntrig>(body);
}

// Gates echoes closer than 1.5 m with amplitudes up to 15.
test_support::rxp_packet notch()
{
    namespace ci = scanlib::catalogue_index;
    using v = scan_packets::view<ci::notch_filter>;
    auto body = test_support::blank<ci::notch_filter>();
    v::put_notch_range_high(body.data(), 1.5f);
    v::put_notch_amplitude(body.data(), 15.0f);
    return test_support::packet_of<ci::notch_filter>(body);
}

// Keeps only echoes from 3 m to 15 m.
test_support::rxp_packet mta_gate()
{
    namespace ci = scanlib::catalogue_index;
    using v = scan_packets::view<ci::mta_settings>;
    auto body = test_support::blank<ci::mta_settings>();
    v::put_gate_low(body.data(), 3.0f);
    v::put_gate_high(body.data(), 15.0f);
    v::put_unambiguous_range(body.data(), 100.0f);
    return test_support::packet_of<ci::mta_settings>(body);
}

std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

} // namespace

TEST(HandWorkedScan, ThePointsAreTheFirstTargetsOfTheWholeEngine)
{
    using namespace scan_packets;
    using packets = std::vector<test_support::rxp_packet>;
    const packets shots = {
        shot(1000, 250, 1000),  echo_of(10, 1000, -1000), echo_of(12, 2000, -500),
        shot(2000, 1000, 1000), echo_of(1, 1000, 0),      echo_of(5, 1000, -2000),
        shot(3000, 1250, 1000), echo_of(20, 2000, 300),
        shot(4000, 1500, 1000), // no echo
        shot(5000, 3500, 1000), echo_of(2, 2000, -100), echo_of(8, 1000, -200),
        echo_of(9, 1000, -300), test_support::packet_of<ci::line_stop>({}),
        shot(6000, 2250, 2000), echo_of(6, 1000, 100),  echo_of(7, 3000, 200),
        shot(7000, 2500, 2000), echo_of(10, 1400, 0),   echo_of(12, 1000, 0),
        meas_stop()};
    const struct {
        const char* what;
        packets settings;
    } rows[] = {
        {"plain", {}},
        {"echo filter", {echo_filter()}},
        {"notch gate", {notch()}},
        {"MTA gate", {mta_gate()}},
        {"all of them", {echo_filter(), notch(), mta_gate()}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        packets scan = {units(), square_wheel(), extents(-25, 5)};
        scan.insert(scan.end(), row.settings.begin(), row.settings.end());
        scan.insert(scan.end(), shots.begin(), shots.end());
        test_support::temp_folder folder;
        const std::string path = folder.file("scan.rxp");
        test_support::write_rxp_file(path, scan);

        first_targets engine;
        auto connection = scanlib::create_rconnection(makeFileUri(path), "", "");
        scanlib::decoder_rxpmarker decoder(connection, 1024, 340, true);
        connection->open();
        dispatchAll(decoder, engine);
        connection->close();

        Eigen::MatrixXd points, pose;
        Eigen::VectorXf values;
        ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));
        ASSERT_EQ(points.cols(), static_cast<Eigen::Index>(engine.kept.size()));
        EXPECT_EQ(countPoints(path), engine.kept.size());
        for (std::size_t i = 0; i < engine.kept.size(); ++i) {
            SCOPED_TRACE(i);
            const scanlib::target& t = engine.kept[i];
            const auto c = static_cast<Eigen::Index>(i);
            EXPECT_EQ(bits(points(0, c)), bits(t.x));
            EXPECT_EQ(bits(points(1, c)), bits(t.y));
            EXPECT_EQ(bits(points(2, c)), bits(t.z));
            EXPECT_EQ(std::bit_cast<std::uint32_t>(values[c]),
                      std::bit_cast<std::uint32_t>((t.reflectance + 25.0f) / 30.0f));
        }
    }
}
