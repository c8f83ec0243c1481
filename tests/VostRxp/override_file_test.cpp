// A scan read through readRxp with an override file beside it: the file's packets
// take effect in the points, and a bad file fails the scan with its name.

#include "VostRxp/Exports.hpp"

#include "VostCore/Log/Log.hpp"

#include "../VostCore/recording_sink.hpp"

#include "override/pxp_override.hpp"
#include "packets/views.hpp"
#include "sample_scan.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The sample's `units` packet with another range unit, as the "new_packet" of an
// override entry: its field texts come from the packet text writer.
std::string units_override(float range_unit)
{
    using units = scanlib::packet_layout_of<scanlib::catalogue_index::units>::view;
    std::vector<std::uint32_t> body(units::fixed_words);
    units::put_range_unit(body.data(), range_unit);
    units::put_line_circle_count(body.data(), 3000u);
    units::put_frame_circle_count(body.data(), 360000u);
    units::put_systime_unit(body.data(), 1.0e-6f);
    scanlib::packet_record record;
    record.assign(std::move(body));
    record.id = 2;
    record.version = 0;
    std::string content;
    for (const std::string& field : scanlib::packet_text_fields({2, 0}, record))
        content += (content.empty() ? "\"" : ", \"") + field + "\"";
    return R"({"packets": [{"existing_packet_identification":
                              {"ID": [2, 0], "contentID": [[1, "3000"], [2, "360000"]]},
                           "new_packet": {"ID": [2, 0], "content": [)" +
           content + "]}}]}";
}

} // namespace

TEST(OverrideFile, ThePacketsItReplacesTakeEffectInThePoints)
{
    test_support::temp_folder folder;
    const std::string path = folder.file("sample.rxp");
    sample_scan::write(path, {3, 5});
    Eigen::MatrixXd points, pose, doubled;
    Eigen::VectorXf values, doubled_values;
    ASSERT_TRUE(readRxp(path, nullptr, points, nullptr, values, pose));

    folder.write("sample.pxp", units_override(0.002f));
    ASSERT_TRUE(readRxp(path, nullptr, doubled, nullptr, doubled_values, pose));
    ASSERT_EQ(doubled.cols(), points.cols());
    EXPECT_TRUE(doubled.isApprox(2.0 * points, 1e-6)) << doubled << "\n\n" << points;
}

TEST(OverrideFile, AMalformedFileFailsTheScanWithItsName)
{
    RecordingSink sink;
    Log log;
    log.sinks.push_back(&sink);
    log.show_time = false;
    setLogInstance(&log);

    test_support::temp_folder folder;
    const std::string path = folder.file("sample.rxp");
    sample_scan::write(path, {3, 5});
    const std::string pxp = folder.write("sample.pxp", "{\"packets\": [1, }");
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    EXPECT_FALSE(readRxp(path, nullptr, points, nullptr, values, pose));
    setLogInstance(nullptr);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[1], "[1]" + pxp + "(1): expected value\n");
}
