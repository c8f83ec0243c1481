// The passes' way for shots and echoes under one-word headers
// (pointcloud::deliver_common) against the general dispatch: the same packets
// handed either way must give a consumer the same calls, with the same
// current_id, more_versions and packet_count at each, and the same failures.

#include "pointcloud/common_packets.hpp"

#include "scan_packets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace scan_packets;

// Writes down every call the engine makes of it, with the delivery state the
// call sees; a recorder that declares it reads no details (as the passes'
// consumers do), and so no delivery state, notes only the packet count.
template <bool ReadsDetails>
class Recorder final : public scanlib::pointcloud {
public:
    static constexpr scanlib::consumer_reads reads{.details = ReadsDetails};
    Recorder() : scanlib::pointcloud(false, reads) {}

    std::vector<std::string> calls;

    void on_target(scanlib::echo_kind kind) override
    {
        const scanlib::target& t = targets[target_count - 1];
        note("target " + std::to_string(static_cast<int>(kind)) + " at " +
             std::to_string(t.echo_range) + " (" + std::to_string(t.x) + ", " +
             std::to_string(t.y) + ", " + std::to_string(t.z) + "), reflectance " +
             std::to_string(t.reflectance));
    }
    void on_shot_started() override { note("started"); }
    void on_shot_finished() override { note("finished"); }

private:
    void note(const std::string& what)
    {
        if constexpr (ReadsDetails)
            calls.push_back(what + ", id " + std::to_string(current_id.id) + "." +
                            std::to_string(current_id.version) + ", more " +
                            std::to_string(more_versions) + ", packet " +
                            std::to_string(packet_count));
        else
            calls.push_back(what + ", packet " + std::to_string(packet_count));
    }
};

constexpr std::size_t shot_words = view<ci::laser_shot_2angles>::fixed_words;
constexpr std::size_t echo_words = view<ci::echo>::fixed_words;

struct Outcome {
    std::vector<std::string> calls;
    std::uint32_t packet_count = 0;
    std::size_t taken = 0; // by the common way
};

// Hands every packet to a fresh recorder, set up by `setup` once the scanner's
// packets are in, either by dispatch alone or as the passes do.
template <bool ReadsDetails = true>
Outcome run(const std::vector<rxp_packet>& packets,
            const std::function<void(scanlib::pointcloud&)>& setup, bool common_way)
{
    Recorder<ReadsDetails> recorder;
    Outcome outcome;
    for (const rxp_packet& p : {header_with_codes(), units(), square_wheel()})
        recorder.dispatch(p.data(), p.data() + p.size());
    setup(recorder);
    for (const rxp_packet& p : packets) {
        const std::uint32_t* const begin = p.data();
        const std::uint32_t* const end = begin + p.size();
        try {
            if (common_way &&
                recorder.deliver_common(recorder, begin, end,
                                        scanlib::pointcloud::find_common_packet(recorder, *begin)))
                ++outcome.taken;
            else
                recorder.dispatch(begin, end);
        } catch (const std::exception& e) {
            recorder.calls.push_back(std::string("failed: ") + e.what());
        }
    }
    outcome.calls = recorder.calls;
    outcome.packet_count = recorder.packet_count;
    return outcome;
}

TEST(CommonPackets, GiveTheConsumerWhatDispatchWould)
{
    const rxp_packet a_shot = coded(shot(1000, 10, 20), 1, shot_words);
    const rxp_packet a_later_shot = coded(shot(2000, 11, 21), 1, shot_words);
    const rxp_packet near_echo = coded(echo(10.0, -500), 2, echo_words);
    const rxp_packet far_echo = coded(echo(20.0, -700), 2, echo_words);
    const std::vector<rxp_packet> scan = {a_shot, near_echo, far_echo, a_later_shot, near_echo,
                                          a_shot};
    const auto nothing = [](scanlib::pointcloud&) {};
    const auto unwanted = [](scanlib::packet_index type) {
        return [type](scanlib::pointcloud& r) { r.wanted.reset(static_cast<std::size_t>(type)); };
    };
    const struct {
        const char* what;
        std::vector<rxp_packet> packets;
        std::function<void(scanlib::pointcloud&)> setup;
        std::size_t taken; // packets the common way must take
    } cases[] = {
        {"shots and echoes", scan, nothing, scan.size()},
        // void_data delivers no older versions: more_versions is left cleared.
        {"after void data", {{0xFFFFFFFEu}, a_shot, near_echo, far_echo, a_later_shot}, nothing, 4},
        {"bodies longer than the fixed part",
         {coded(shot(1000, 10, 20), 1, shot_words + 2), coded(echo(10.0, -500), 2, echo_words + 1),
          a_later_shot},
         nothing, 3},
        // Dispatch fails these for missing data; the common way leaves them to it.
        {"a shot one word short", {a_shot, near_echo, coded(shot(2000, 11, 21), 1, shot_words - 1),
                                   far_echo},
         nothing, 3},
        {"an echo one word short", {a_shot, coded(echo(10.0, -500), 2, echo_words - 1), far_echo},
         nothing, 2},
        // Every packet after it is added to the run, by the general way's
        // on_packet, also after a shot of the general way has started.
        {"an open checksum run",
         {a_shot, test_support::packet_of<ci::crc32_header>(test_support::blank<ci::crc32_header>()),
          near_echo, a_later_shot, far_echo},
         nothing, 1},
        {"echoes unwanted", scan, unwanted(ci::echo), 3},
        {"version 2 of the shot unwanted", scan, unwanted(ci::laser_shot_2angles), 3},
        {"version 1 of the shot unwanted", scan, unwanted(ci::laser_shot_1angle), 3},
        {"version 0 of the shot unwanted", scan, unwanted(ci::laser_shot), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome general = run(c.packets, c.setup, false);
        const Outcome common = run(c.packets, c.setup, true);
        EXPECT_EQ(common.calls, general.calls);
        EXPECT_EQ(common.packet_count, general.packet_count);
        EXPECT_EQ(common.taken, c.taken);
        // Leaving the dispatch state alone changes nothing else.
        const Outcome quiet_general = run<false>(c.packets, c.setup, false);
        const Outcome quiet_common = run<false>(c.packets, c.setup, true);
        EXPECT_EQ(quiet_common.calls, quiet_general.calls);
        EXPECT_EQ(quiet_common.packet_count, general.packet_count);
        EXPECT_EQ(quiet_common.taken, c.taken);
    }
}

} // namespace
