#include "VostRxp/Import.hpp"

#include "VostRxp/PointCloud.hpp"

#include "compressed/compressed_packets.hpp"
#include "packets/basic_packets.hpp"
#include "packets/catalogue.hpp"
#include "input/connection.hpp"
#include "packets/packet_header.hpp"
#include "packets/views.hpp"
#include "input/rxpmarker.hpp"
#include "open/create_connection.hpp"
#include "pointcloud/common_packets.hpp"

#include <Eigen/Geometry>

#include <cassert>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace VostRxp {

namespace {

// Body words of the fixed part of every packet type, by catalogue index.
constexpr std::size_t fixed_words_of[] = {
    0, // unknown: no fields
#define SCANLIB_PACKET(index, name, id, version, layout, max_elements, run)                    \
    scanlib::layout##_view::fixed_words,
#include "packets/catalogue.def"
};
static_assert(std::size(fixed_words_of) == scanlib::packet_catalogue.size());

// The stream's last block is whatever followed the last start escape; a
// recording that stopped mid-packet leaves a packet too short to read.
bool isWholePacket(const scanlib::basic_buffer& block, const scanlib::basic_packets& consumer)
{
    // An explicit header takes a second word for the packet's id and version.
    const std::size_t header_words = (block.empty() || (block.begin[0] & 0xFFu) == 0xFFu) ? 2 : 1;
    if (block.size() < header_words)
        return false;
    const scanlib::packet_frame frame =
        scanlib::decode_packet_header(block.begin, block.end, consumer.id_codes);
    const scanlib::packet_index index = scanlib::packet_index_of(frame.packet());
    return frame.end - frame.body >= static_cast<std::ptrdiff_t>(fixed_words_of[index]);
}

// The general way of a packet, out of line: inlined beside the common packets'
// way, its registers would be saved and restored around every packet.
template <class Consumer>
[[gnu::noinline]] void dispatchGeneral(Consumer& consumer, const std::uint32_t* begin,
                                       const std::uint32_t* end)
{
    consumer.dispatch(begin, end);
}

// What a consumer's way past the general dispatch expects of the packets that
// open with `first`: for a pass's own consumer, which of its types they are
// and how many words most of them have; for any other, nothing.
struct NoExpectation {
    static constexpr std::size_t words = 0;
};
template <class Consumer>
[[gnu::always_inline]] inline auto expect(const Consumer& consumer, std::uint32_t first)
{
    if constexpr (std::is_base_of_v<scanlib::pointcloud, Consumer>)
        return scanlib::pointcloud::find_common_packet(consumer, first);
    else
        return NoExpectation{};
}

// Hands one packet to the consumer, with what expect() found of it: a pass's
// own consumer takes its shots and echoes past the general dispatch.
template <class Consumer, class Expected>
[[gnu::always_inline]] inline void deliver(Consumer& consumer, const std::uint32_t* begin,
                                           const std::uint32_t* end, const Expected& found)
{
    if constexpr (std::is_base_of_v<scanlib::pointcloud, Consumer>) {
        if (consumer.deliver_common(consumer, begin, end, found))
            return;
        dispatchGeneral(consumer, begin, end);
    } else {
        consumer.dispatch(begin, end);
    }
}

// The stream's last packet goes to an expanding consumer as such, so that a
// shot-echo stream cut off with the recording keeps what came before the cut.
// Keys and frames need nothing more: a frame presents its whole elements only,
// and a packet cut off in its fixed part is not dispatched at all.
template <class Consumer>
void dispatchLast(Consumer& consumer, const scanlib::basic_buffer& block)
{
    if constexpr (std::is_base_of_v<scanlib::compressed_packets, Consumer>)
        consumer.dispatch_last(block.begin, block.end);
    else if (auto* expanding = dynamic_cast<scanlib::compressed_packets*>(&consumer))
        expanding->dispatch_last(block.begin, block.end);
    else
        consumer.dispatch(block.begin, block.end);
}

// dispatchAll's work; with a final Consumer, its dispatch is called directly.
template <class Consumer>
void dispatchEvery(scanlib::decoder_rxpmarker& decoder, Consumer& consumer)
{
    scanlib::basic_buffer block;
    for (;;) {
        decoder.get(block);
        if (decoder.at_end)
            break;
        deliver(consumer, block.begin, block.end, expect(consumer, *block.begin));
        decoder.get_run(
            [&consumer](const std::uint32_t* begin, const std::uint32_t* end,
                        const auto& found) { deliver(consumer, begin, end, found); },
            [&consumer](std::uint32_t first) { return expect(consumer, first); });
    }
    // The block that came with the end of the stream is its last packet.
    if (isWholePacket(block, consumer))
        dispatchLast(consumer, block);
}

// Closes the connection at the end of a pass, however it ends.
class ConnectionGuard {
public:
    explicit ConnectionGuard(scanlib::basic_connection& connection) : connection_(connection) {}
    ~ConnectionGuard() { connection_.close(); }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

private:
    scanlib::basic_connection& connection_;
};

// One pass over the scan at `uri`: builds the pass object with `args`, feeds it
// every packet and hands it to `result`, whose value the pass returns (it may
// take the pass object's storage). The pass object goes before the connection
// is closed, the decoder after.
template <class Pass, class Result, class... Args>
auto runPass(const std::string& uri, Result&& result, Args&&... args)
{
    std::shared_ptr<scanlib::basic_rconnection> connection =
        scanlib::create_rconnection(uri, "", "");
    scanlib::decoder_rxpmarker decoder(connection, 1024, 340, true);
    assert(connection);
    scanlib::basic_connection& view = *connection;
    view.open();
    ConnectionGuard guard(view);
    Pass pass(std::forward<Args>(args)...);
    dispatchEvery(decoder, pass);
    return result(pass);
}

struct Imported {
    Eigen::MatrixXd points;
    Eigen::VectorXf values;
};

// The import pass: exactly n points, or the pass fails. Out of line, so that a
// profile names it.
[[gnu::noinline]] Imported importPass(const std::string& path, std::uint64_t n)
{
    return runPass<PointCloudImporter>(
        makeFileUri(path),
        [n](PointCloudImporter& importer) {
            // Fewer points than counted: the file changed between the passes.
            if (static_cast<std::uint64_t>(importer.numStored()) != n)
                throw std::runtime_error(
                    "importPoints: the scan changed between counting and importing");
            return Imported{importer.takePoints(), importer.takeValues()};
        },
        static_cast<std::size_t>(n));
}

} // namespace

std::string makeFileUri(const std::string& path) { return "file:" + path; }

void dispatchAll(scanlib::decoder_rxpmarker& decoder, scanlib::basic_packets& consumer)
{
    dispatchEvery(decoder, consumer);
}

void dispatchAll(scanlib::decoder_rxpmarker& decoder, PointCloudCounter& counter)
{
    dispatchEvery(decoder, counter);
}

void dispatchAll(scanlib::decoder_rxpmarker& decoder, PointCloudImporter& importer)
{
    dispatchEvery(decoder, importer);
}

// Each pass is kept out of line, so that a profile names it.
[[gnu::noinline]] std::uint64_t countPoints(const std::string& path)
{
    return runPass<PointCloudCounter>(
        "file:" + path, [](const PointCloudCounter& counter) { return counter.numOfPoints(); });
}

Eigen::Matrix4d scanPose()
{
    Eigen::Affine3d pose = Eigen::Affine3d::Identity();
    pose.rotate(Eigen::AngleAxisd(std::atan(1.0) * 4.0 * 0.5, Eigen::Vector3d::UnitZ()));
    return pose.matrix();
}

bool importPoints(const std::string& path, Eigen::MatrixXd& points, Eigen::VectorXf& values,
                  Eigen::MatrixXd& pose)
{
    const std::uint64_t n = countPoints(path);
    if (n == 0)
        return false;

    Imported imported = importPass(path, n);

    // Whatever can fail comes first: the pose's storage, when the host's does
    // not hold 16 doubles. The records then change only by exchanges of
    // storage, so none is ever left pointing at storage already released, and
    // a failure leaves all three as they were. The host's old storage goes with
    // `imported` and `fresh_pose`.
    Eigen::MatrixXd fresh_pose;
    if (pose.size() != 16)
        fresh_pose.resize(4, 4);
    points.swap(imported.points);
    values.swap(imported.values);
    if (fresh_pose.size() != 0)
        pose.swap(fresh_pose);
    pose = scanPose(); // 16 doubles in place
    return true;
}

} // namespace VostRxp
