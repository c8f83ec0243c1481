// Scans of packed shots and echoes cut off at every byte, as an interrupted
// recording leaves them, imported through the plug-in's two passes.

#include "VostRxp/Exports.hpp"
#include "VostRxp/Import.hpp"

#include "host_log.hpp"
#include "rxp_writer.hpp"
#include "scan_packets.hpp"
#include "temp_folder.hpp"
#include "../scanlib/compressed/packed_bodies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

using namespace VostRxp;
using test_support::rxp_packet;

namespace {

using packets = std::vector<rxp_packet>;
using packed_test::stream;

rxp_packet packed(std::uint32_t id, const packed_test::words& body)
{
    return test_support::packet_of(id, 0, body);
}

constexpr std::uint32_t stream_v2_id = 86, stream_v3_id = 109;

// The scanner the packed shots are measured with.
packets scanner()
{
    using namespace scan_packets;
    return {units(), square_wheel(), extents(-25, 5)};
}

// A scan and the packets up to its first whole shot: the stream's bytes up to
// there are the ones written for those packets.
struct cut_scan {
    const char* name;
    packets scan;
    packets up_to_first_shot;
    std::uint64_t points; // of the whole scan
};

packets with_scanner(const packets& rest)
{
    packets all = scanner();
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// Two stream packets in one format; the state carries over from the first to the
// second. Echo keys hold words that need escaping.
cut_scan stream_scan(int version)
{
    const std::uint32_t id = version == 2 ? stream_v2_id : stream_v3_id;
    stream first{version, {}};
    first.shot(1000, 250, 1000);
    const packed_test::words first_shot = first.body;
    first.echo(10240, 1000, 0, 7)
        .full(1000, 250, 0)
        .echo_diff(1024, 10, 0, 1)
        .echo_diff(512, 10, 0, 1)
        .brief(-3, 1, 0);
    if (version == 3)
        first.header(9, {{1, 2, 3}, {4, 5, 6}}).data(-3, 5, 1, 2, {10, 11, 12});
    first.echo_diff(-2048, 0, 0, 0);
    stream second{version, {}};
    second.brief(2, 0, 1).echo(5120, 2000, 5, 9).full(2000, -100, 3);
    if (version == 3)
        second.data(4, 1, 0, 0, {1, 2});
    second.brief(0, 0, 0) // no echo
        .shot(9000, 3500, 2000)
        .echo(20480, 1500, 0, 3)
        .echo_diff(100, 0, 0, 0)
        .brief(1, 1, 1)
        .echo(8192, 1000, 0, 2);
    // The shots with echoes but the last, which is still open when the stream ends.
    const std::uint64_t points = 5;
    return {version == 2 ? "shot-echo stream v2" : "shot-echo stream v3",
            with_scanner({packed(id, first.body), packed(id, second.body)}),
            with_scanner({packed(id, first_shot)}), points};
}

// Keys and frames of both families, each shot with one echo.
cut_scan key_frame_scan()
{
    using namespace packed_test;
    const rxp_packet first_key = packed(45, shot_key(1000, 1, 250, 1000));
    const std::vector<shot_step> three = {{1, 2, -1, 1}, {0, 0, 0, 1}, {-1, 1, 1, 1}};
    return {"keys and frames",
            with_scanner({first_key, packed(47, echo_key(10240, 1000, 0, 0, 0)),
                          packed(46, shot_frame(200, 1, 10, 0, three)),
                          packed(48, echo_frame({{1024, 0, 0, 0, 0}, {-512, 5, 5, 0, 0},
                                                 {2048, 0, 0, 0, 0}})),
                          packed(46, shot_frame(100, 1, -5, 2, {{1, 0, 0, 1}, {1, 0, 0, 1}})),
                          packed(48, echo_frame({{100, 0, 0, 0, 0}, {100, 0, 0, 0, 0},
                                                 {100, 0, 0, 0, 0}})),
                          packed(63, hr_shot_key(1ull << 40, 1, 1000, 500)),
                          packed(65, echo_key(4096, 1000, 0, 0, 0)),
                          packed(64, hr_shot_frame(300, 1, 3, 3, {{1, 0, 0, 1}, {2, 0, 0, 1}})),
                          packed(65, echo_key(4196, 1000, 0, 0, 0)),
                          packed(65, echo_key(4296, 1000, 0, 0, 0))}),
            with_scanner({first_key}),
            // Seven 32-bit shots with their echoes and an eighth whose echo never
            // comes, then four wide ones of which the last gets none.
            7 + 3};
}

} // namespace

TEST(CutScan, EveryCutKeepsThePointsBeforeIt)
{
    test_support::temp_folder folder;
    const std::string path = folder.file("cut.rxp");
    for (const cut_scan& c : {stream_scan(2), stream_scan(3), key_frame_scan()}) {
        SCOPED_TRACE(c.name);
        const std::vector<char> bytes = test_support::rxp_bytes(c.scan);
        const std::vector<char> head = test_support::rxp_bytes(c.up_to_first_shot);
        ASSERT_LT(head.size(), bytes.size());
        ASSERT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));

        std::uint64_t before = 0;
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            folder.write("cut.rxp", std::string_view(bytes.data(), cut));
            Eigen::MatrixXd points, pose;
            Eigen::VectorXf values;
            std::uint64_t count = 0;
            try {
                // Both passes: importPoints refuses a count the import does not meet.
                if (importPoints(path, points, values, pose))
                    count = static_cast<std::uint64_t>(points.cols());
            } catch (const std::exception& e) {
                // Cut before its first shot, a scan may be too short to read at all.
                if (cut >= head.size())
                    ADD_FAILURE() << "cut at byte " << cut << " of " << bytes.size() << ": "
                                  << e.what();
                continue;
            }
            EXPECT_GE(count, before) << "cut at byte " << cut << " of " << bytes.size();
            before = std::max(before, count);
        }
        EXPECT_EQ(before, c.points);
    }
}

TEST(CutScan, ATruncatedSubpackageBeforeAFurtherPacketFailsTheImport)
{
    // One whole shot with an echo, another shot, then a sub-package too short for
    // what its own words announce.
    const auto broken = [](int version) {
        stream s{version, {}};
        s.shot(1000, 250, 1000).echo(10240, 1000, 0, 7).full(1000, 250, 0);
        if (version == 2) {
            s.echo(5120, 1000, 0, 7);
            s.body.pop_back(); // an echo key one word short
        } else {
            s.data(0, 1, 0, 0, {1, 2, 3});
            s.body.resize(s.body.size() - 2); // a data block two samples short
        }
        return packed(version == 2 ? stream_v2_id : stream_v3_id, s.body);
    };
    const struct {
        int version;
        const char* error;
    } cases[] = {
        {2, "Truncated subpackage v2: 4"},
        {3, "Truncated subpackage v3: 7 (3 samples)"},
    };
    test_support::temp_folder folder;
    const std::string path = folder.file("scan.rxp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A further packet after it: the packet was written whole, so its content is bad.
        test_support::write_rxp_file(path,
                                     with_scanner({broken(c.version), scan_packets::meas_stop()}));
        host_log::HostLog host;
        Eigen::MatrixXd points, pose;
        Eigen::VectorXf values;
        EXPECT_FALSE(readRxp(path, nullptr, points, nullptr, values, pose));
        ASSERT_EQ(host.sink.lines.size(), 2u);
        EXPECT_EQ(host.sink.lines[1], std::string("[1]") + c.error + "\n");

        // The stream's last packet: the recording stopped inside it, and the
        // shot finished before the cut is kept.
        test_support::write_rxp_file(path, with_scanner({broken(c.version)}));
        EXPECT_EQ(countPoints(path), 1u);
        ASSERT_TRUE(importPoints(path, points, values, pose));
        EXPECT_EQ(points.cols(), 1);
    }
}
