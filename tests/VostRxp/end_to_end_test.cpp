// The sample scan imported end to end through readRxp, and what the host's
// records look like afterwards.

#include "VostRxp/Exports.hpp"
#include "VostRxp/Import.hpp"

#include "VostCore/Log/Log.hpp"

#include "rxp_writer.hpp"
#include "sample_scan.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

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

TEST_F(SampleScan, HostStorageIsKeptWhereItFits)
{
    Eigen::MatrixXd points(3, sample_points), pose(2, 8);
    Eigen::VectorXf values(sample_points);
    const double* points_storage = points.data();
    const double* pose_storage = pose.data();
    const float* values_storage = values.data();
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));
    EXPECT_EQ(points.data(), points_storage);
    EXPECT_EQ(pose.data(), pose_storage);
    EXPECT_EQ(pose.rows(), 4);
    EXPECT_NE(values.data(), values_storage);

    Eigen::MatrixXd transposed(sample_points, 3), other(3, sample_points + 1);
    const double* transposed_storage = transposed.data();
    ASSERT_TRUE(readRxp(path, nullptr, transposed, nullptr, values, pose));
    EXPECT_EQ(transposed.data(), transposed_storage);
    EXPECT_EQ(transposed.rows(), 3);
    EXPECT_EQ(transposed, points);
    ASSERT_TRUE(readRxp(path, nullptr, other, nullptr, values, pose));
    EXPECT_EQ(other, points);
}

