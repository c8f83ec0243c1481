// The ASCII XYZ lines of import_scan --all: every point, each number reading back
// as exactly what the records hold.

#include "VostRxp/Exports.hpp"

#include "sample_scan.hpp"
#include "temp_folder.hpp"
#include "xyz_lines.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Writes the records' lines to a file and reads them back.
std::vector<std::string> linesOf(const Eigen::MatrixXd& points, const Eigen::VectorXf& values)
{
    test_support::temp_folder folder;
    const std::string path = folder.file("points.xyz");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        throw std::runtime_error("cannot write " + path);
    write_xyz_lines(out, points, values);
    std::fclose(out);
    std::ifstream in(path, std::ios_base::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Expects the line to hold exactly the point's four floats, separated by one blank.
void expectPoint(const std::string& line, const Eigen::MatrixXd& points,
                 const Eigen::VectorXf& values, Eigen::Index i)
{
    SCOPED_TRACE(line);
    const float expected[] = {static_cast<float>(points(0, i)), static_cast<float>(points(1, i)),
                              static_cast<float>(points(2, i)), values[i]};
    const char* next = line.data();
    const char* const end = line.data() + line.size();
    for (std::size_t k = 0; k < 4; ++k) {
        if (k > 0) {
            ASSERT_LT(next, end);
            ASSERT_EQ(*next, ' ');
            ++next;
        }
        float number = 0;
        const auto [ptr, ec] = std::from_chars(next, end, number);
        ASSERT_EQ(ec, std::errc()) << "number " << k;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(number), std::bit_cast<std::uint32_t>(expected[k]))
            << "number " << k;
        next = ptr;
    }
    EXPECT_EQ(next, end);
}

} // namespace

TEST(XyzLines, OneLinePerImportedPointInTheRecordsOrder)
{
    test_support::temp_folder folder;
    const std::string path = folder.file("sample.rxp");
    sample_scan::write(path, {3, 5});
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));

    const std::vector<std::string> lines = linesOf(points, values);
    ASSERT_EQ(lines.size(), 15u);
    for (Eigen::Index i = 0; i < points.cols(); ++i)
        expectPoint(lines[static_cast<std::size_t>(i)], points, values, i);
}

TEST(XyzLines, EveryFloatReadsBackExactly)
{
    // Numbers whose short forms are easy to get wrong: no short decimal form,
    // the extremes of the range, subnormals, negative zero, and the division by
    // equal reflectance bounds.
    const float numbers[] = {0.1f,
                             -123456.79f,
                             1.0f / 3.0f,
                             16777217.0f,
                             std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::lowest(),
                             std::numeric_limits<float>::min(),
                             std::numeric_limits<float>::denorm_min(),
                             -0.0f,
                             std::numeric_limits<float>::infinity()};
    const Eigen::Index n = std::size(numbers);
    Eigen::MatrixXd points(3, n);
    Eigen::VectorXf values(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        points(0, i) = numbers[i];
        points(1, i) = numbers[(i + 1) % n];
        points(2, i) = numbers[(i + 2) % n];
        values[i] = numbers[(i + 3) % n];
    }
    const std::vector<std::string> lines = linesOf(points, values);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i)
        expectPoint(lines[static_cast<std::size_t>(i)], points, values, i);
}
