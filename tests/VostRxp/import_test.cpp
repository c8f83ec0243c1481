/*
 * Tests the import layer from the packet pass loop up to the exported functions. deliveredFrom
 * turns raw packet words into an in-memory connection, optionally cut up by a chunk list. It then
 * decodes them and dispatches every packet to a PacketRecorder, so each pass-loop case compares
 * the (id, version) list that arrives. The export tests call readRxp on missing, malformed and
 * point-less files. They check the return value, the lines collected in host.sink, and that the
 * caller's matrices keep the values they held before the call.
 */
#include "VostRxp/Exports.hpp"
#include "VostRxp/Import.hpp"

#include "VostCore/Log/Log.hpp"

#include "host_log.hpp"

#include "packets/basic_packets.hpp"
#include "memory_rconnection.hpp"
#include "rxp_writer.hpp"
#include "input/rxpmarker.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace VostRxp;
using test_support::rxp_packet;

namespace {

using host_log::HostLog;
using host_log::LineSink;

// Records the (id, version) of every packet delivered, under its own version.
struct PacketRecorder : scanlib::basic_packets {
    void on_packet(const scanlib::packet_id& current, const scanlib::packet_frame& frame) override
    {
        // Any call for the frame under an id other than its own is ignored, so the expected lists
        // hold only each packet's exact id and version.
        if (current == frame.packet())
            delivered.push_back(current);
    }
    std::vector<scanlib::packet_id> delivered;
};

rxp_packet packet(std::uint32_t id, std::uint32_t version, std::vector<std::uint32_t> body = {})
{
    // The start escape comes first, then the id in the high 16 bits and the version in the low 16.
    // For example, packet(57, 0) gives 0x00390000. An id of 65536 or more would lose its high
    // bits.
    rxp_packet words = {0xFFFFFFFF, (id << 16) | version};
    words.insert(words.end(), body.begin(), body.end());
    return words;
}

std::vector<scanlib::packet_id> deliveredFrom(const std::vector<rxp_packet>& packets,
                                              std::vector<std::size_t> chunks = {})
{
    auto connection = std::make_shared<test_support::memory_rconnection>(
        test_support::rxp_bytes(packets), std::move(chunks));
    scanlib::decoder_rxpmarker decoder(connection, 1024, 340, true);
    PacketRecorder recorder;
    dispatchAll(decoder, recorder);
    return recorder.delivered;
}

constexpr scanlib::packet_id line_start{16, 0}, line_stop{17, 0}, meas_start{31, 0},
    extents{57, 0}, unknown_type{40000, 3};

} // namespace

TEST(PassLoop, DeliversEveryPacketTheLastOneIncluded)
{
    // Nine words make a complete extents body, the size that the cut-off case below falls short of
    // with three.
    const std::vector<std::uint32_t> extents_body(9, 0);
    const struct {
        const char* name;
        std::vector<rxp_packet> packets;
        std::vector<scanlib::packet_id> expected;
    } cases[] = {
        {"nothing after the preamble", {}, {}},
        {"a single packet", {packet(31, 0)}, {meas_start}},
        {"several, the last with a body",
         {packet(31, 0), packet(16, 0), packet(17, 0), packet(57, 0, extents_body)},
         {meas_start, line_start, line_stop, extents}},
        {"an unknown type last", {packet(16, 0), packet(40000, 3, {1, 2})},
         {line_start, unknown_type}},
        // A recording that stopped mid-packet: the piece cannot be read and goes.
        {"the last cut off in its fixed part",
         {packet(16, 0), packet(57, 0, {1, 2, 3})},
         {line_start}},
        // Cut off within its header: the start escape alone.
        {"the last only a start escape", {packet(16, 0), {0xFFFFFFFF}}, {line_start}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deliveredFrom(c.packets), c.expected) << c.name;
        // Each case runs again with the reads split by the chunk sizes 1, 3 and 5, so a packet
        // spread across reads must still come out whole.
        EXPECT_EQ(deliveredFrom(c.packets, {1, 3, 5}), c.expected) << c.name << ", split reads";
    }
}

TEST(PassLoop, LongStreamsWrapTheRingAndLoseNothing)
{
    std::vector<rxp_packet> packets;
    std::vector<scanlib::packet_id> expected;
    const std::vector<std::uint32_t> extents_body(9, 0xFFFFFF00); // every word escaped
    // There are 200 line_start packets of 2 words and 200 extents packets of 11 words, 2600 words
    // in all, handed out by the chunk list 7, 1000, 13.
    for (int i = 0; i < 400; ++i) {
        packets.push_back(i % 2 ? packet(57, 0, extents_body) : packet(16, 0));
        expected.push_back(i % 2 ? extents : line_start);
    }
    EXPECT_EQ(deliveredFrom(packets, {7, 1000, 13}), expected);
}

TEST(Import, FileUriIsThePathUnchanged)
{
    EXPECT_EQ(makeFileUri("C:\\scans\\a b.rxp"), "file:C:\\scans\\a b.rxp");
    EXPECT_EQ(makeFileUri(""), "file:");
}

TEST(Import, PoseIsAQuarterTurnAboutZ)
{
    const Eigen::Matrix4d pose = scanPose();
    const double c = 6.123233995736766e-17;
    // Eigen stores the 4x4 matrix column by column, so this lists columns: the first is (c, 1, 0,
    // 0), the second (-1, c, 0, 0).
    const double expected[16] = {c, 1, 0, 0, -1, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(pose.data()[k], expected[k]) << k;
        // A negative zero would compare equal to 0 above, so the sign bit of every zero entry is
        // checked as well.
        EXPECT_FALSE(std::signbit(pose.data()[k]) && pose.data()[k] == 0.0) << k;
    }
}

TEST(Exports, ConstantAnswers)
{
    // Both accept a null argument.
    EXPECT_EQ(numOfScansRxp(nullptr), 1);
    EXPECT_EQ(version(nullptr), 8000);
}

TEST(Exports, AFailureIsLoggedTwiceAtLevelOneAndGivesFalse)
{
    HostLog host;
    // These are values that the failed read must leave as they are; they are checked at the end.
    Eigen::MatrixXd points = Eigen::MatrixXd::Constant(2, 2, 7.0);
    Eigen::VectorXf values = Eigen::VectorXf::Constant(3, 1.0f);
    Eigen::MatrixXd pose = Eigen::MatrixXd::Zero(1, 1);
    test_support::temp_folder folder;
    const std::string path = folder.file("missing.rxp");

    EXPECT_FALSE(readRxp(path, nullptr, points, nullptr, values, pose));
    const std::string message = "Could not open \"" + path + "\" for reading!";
    // Both lines carry the level prefix [1]; only the first adds the plug-in name and the error
    // lead-in.
    ASSERT_EQ(host.sink.lines.size(), 2u);
    EXPECT_EQ(host.sink.lines[0], "[1][VostRxp] Error occured: " + message + "\n");
    EXPECT_EQ(host.sink.lines[1], "[1]" + message + "\n");
    EXPECT_EQ(points, Eigen::MatrixXd::Constant(2, 2, 7.0));
    EXPECT_EQ(values, Eigen::VectorXf::Constant(3, 1.0f));
    EXPECT_EQ(pose, Eigen::MatrixXd::Zero(1, 1));
}

TEST(Exports, MalformedStreamsAreLoggedFailures)
{
    HostLog host;
    test_support::temp_folder folder;
    // Thirty-two bytes of 'x' stand where the file's preamble should be.
    const std::string bad_preamble = folder.write("bad.rxp", std::string(32, 'x'));
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    EXPECT_FALSE(readRxp(bad_preamble, nullptr, points, nullptr, values, pose));
    ASSERT_EQ(host.sink.lines.size(), 2u);
    EXPECT_NE(host.sink.lines[1].find("Bad preamble."), std::string::npos);
}

TEST(Exports, AScanWithoutPointsGivesFalseAndTouchesNothing)
{
    HostLog host;
    test_support::temp_folder folder;
    const std::string path = folder.file("config_only.rxp");
    // A start packet and one empty line give no shot and hence no point, and a scan without points
    // logs nothing.
    test_support::write_rxp_file(path, {packet(31, 0), packet(16, 0), packet(17, 0)});
    Eigen::MatrixXd points = Eigen::MatrixXd::Constant(3, 1, 7.0);
    Eigen::VectorXf values = Eigen::VectorXf::Constant(1, 1.0f);
    Eigen::MatrixXd pose = Eigen::MatrixXd::Zero(1, 1);
    EXPECT_FALSE(readRxp(path, nullptr, points, nullptr, values, pose));
    EXPECT_TRUE(host.sink.lines.empty());
    EXPECT_EQ(points, Eigen::MatrixXd::Constant(3, 1, 7.0));
    EXPECT_EQ(values, Eigen::VectorXf::Constant(1, 1.0f));
    EXPECT_EQ(pose, Eigen::MatrixXd::Zero(1, 1));
}

TEST(Exports, ANullLogRestoresTheSilentDefault)
{
    LineSink sink;
    Log log;
    log.sinks.push_back(&sink);
    setLogInstance(&log);
    // Passing null puts defaultLog back in place rather than leaving no log at all.
    setLogInstance(nullptr);
    EXPECT_EQ(logInstance, &defaultLog);
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    EXPECT_FALSE(readRxp("/nonexistent/scan.rxp", nullptr, points, nullptr, values, pose));
    // The failed read after the reset reaches no sink of the log that was set before.
    EXPECT_TRUE(sink.lines.empty());
}
