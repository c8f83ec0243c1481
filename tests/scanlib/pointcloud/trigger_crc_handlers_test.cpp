// The engine's handlers of the trigger-table and checksum packets.

#include "packets/views.hpp"
#include "pointcloud/pointcloud.hpp"
#include "engine_access.hpp"

#include "exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace scanlib;
using namespace engine_test;

namespace {

using packet = std::vector<std::uint32_t>;

// Lays out a packet as a header word of all ones, then the id in the upper 16 bits and the version
// in the lower 16, then the body words; for example id 10 with version 2 gives the second word
// 0x000A0002.
packet explicit_packet(std::uint32_t id, std::uint32_t version, const packet& body)
{
    packet p{0xFFFFFFFFu, id << 16 | version};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// dyntrig_pre (148.0) or dyntrig_post (149.0): the column count, then the floats.
packet trigger_table_packet(std::uint32_t id, std::uint8_t n, const std::vector<float>& floats)
{
    // One word more than the floats holds the column count; the view's putters write the count and
    // each float in place in the body.
    packet body(floats.size() + 1);
    using view = packet_view_t<catalogue_index::dyntrig_post>;
    // Both ids are laid out through the dyntrig_post view, so the pre and post packets built here
    // share one layout.
    view::put_pairs_per_row(body.data(), n);
    for (std::size_t i = 0; i < floats.size(); ++i)
        view::put_table_value(body.data(), i, floats[i]);
    return explicit_packet(id, 0, body);
}
constexpr std::uint32_t dyntrig_pre_id = 148;
constexpr std::uint32_t dyntrig_post_id = 149;

// Threshold = reference amplitude for range differences in [0, 10).
const std::vector<float> flat{0, 0, 0, 10, 0, 100, 0, 100, 10, 100};

// dyntrig (75.0) with its offset and scale and no rows.
packet builtin_filter_packet()
{
    // Two words: the offset and then the scale, written by the dyntrig view, with no table rows
    // after them.
    packet body(2);
    dyntrig_view::put_first_class_amplitude(body.data(), 0.5f);
    dyntrig_view::put_class_width(body.data(), 2.0f);
    return explicit_packet(75, 0, body);
}

// The engine under test, which records each checksum mismatch and each reported target in vectors
// that the tests read after feeding packets; the base is constructed with false.
class engine : public pointcloud {
public:
    engine() : pointcloud(false) {}

    struct mismatch {
        std::uint8_t channel;
        std::uint32_t previous, current;
    };
    std::vector<mismatch> mismatches;
    struct report {
        echo_kind kind;
        double echo_range;
        float x;
    };
    std::vector<report> reports;

    void on_crc_mismatch(std::uint8_t channel, std::uint32_t previous,
                         std::uint32_t current) override
    {
        mismatches.push_back({channel, previous, current});
    }
    void on_target(echo_kind kind) override
    {
        // Reads the last filled slot of targets, so the engine must have filled at least one
        // target before calling this; range and x are copied at the moment of the call.
        const target& t = targets[target_count - 1];
        reports.push_back({kind, t.echo_range, t.x});
    }

    // Hands the whole packet to dispatch as a begin and end pointer range.
    void feed(const packet& p) { dispatch(p.data(), p.data() + p.size()); }
};

// The text of a scanlib_exception raised at `line` of the engine's source.
std::string engine_error(int line, const std::string& message)
{
    // Builds the expected text through the same exception type, given the engine's source path and
    // line, so the comparison covers whatever what() adds to the message.
    return scanlib_exception(message, "scanlib\\src\\pointcloud", line).what();
}

} // namespace

// Each bad table is fed to a fresh engine and to one already loaded with both tables; the error
// must name its handler, the two flags must stay as they were, and the failed table ends up empty
// even when it was loaded before.
TEST(TriggerTableHandlers, ABadTableRaisesWithTheHandlersNameAndLeavesTheFlags)
{
    struct row {
        std::uint32_t id;
        std::uint8_t n;
        std::size_t floats;
        std::string text;
    };
    // Two columns with 14 floats is rejected as inconsistent; two columns with 5 floats and one
    // column with 9 are rejected as too small.
    const row rows[] = {
        {dyntrig_pre_id, 2, 14,
         engine_error(1338, "pointcloud::on_dyntrig_pre: dynamic_trigger: inconsistent table "
                            "dimensions")},
        {dyntrig_post_id, 2, 5,
         engine_error(1352, "pointcloud::on_dyntrig_post: dynamic_trigger: table too small")},
        {dyntrig_pre_id, 1, 9,
         engine_error(1338, "pointcloud::on_dyntrig_pre: dynamic_trigger: table too small")},
    };
    for (const row& r : rows) {
        for (bool loaded_before : {false, true}) {
            engine e;
            if (loaded_before) {
                e.feed(trigger_table_packet(dyntrig_pre_id, 2, flat));
                e.feed(trigger_table_packet(dyntrig_post_id, 2, flat));
            }
            try {
                e.feed(trigger_table_packet(r.id, r.n, std::vector<float>(r.floats, 1.0f)));
                // Reached only if the feed returned normally; the failure is recorded and the flag
                // checks below still run.
                ADD_FAILURE() << "no error: " << r.text;
            } catch (const scanlib_exception& error) {
                EXPECT_EQ(std::string(error.what()), r.text);
            }
            EXPECT_EQ(filter_of(e).on, loaded_before) << r.text;
            EXPECT_EQ(filter_of(e).use_dynamic_trigger, loaded_before) << r.text;
            const dynamic_trigger& trigger = filter_of(e).dynamic_trigger;
            const trigger_table& failed = r.id == dyntrig_pre_id ? trigger.pre : trigger.post;
            EXPECT_TRUE(failed.amplitudes.empty()) << r.text;
        }
    }
}

// A single post table turns on both the filter and the table-driven trigger, and the pre table
// stays empty.
TEST(TriggerTableHandlers, TablesSwitchTheTableDrivenFilterOnForGood)
{
    engine e;
    e.feed(trigger_table_packet(dyntrig_post_id, 2, flat));
    EXPECT_TRUE(filter_of(e).on);
    EXPECT_TRUE(filter_of(e).use_dynamic_trigger);
    // With two columns, flat yields the post amplitudes 0 and 100.
    EXPECT_EQ(filter_of(e).dynamic_trigger.post.amplitudes, (std::vector<double>{0, 100}));
    EXPECT_TRUE(filter_of(e).dynamic_trigger.pre.amplitudes.empty());

    // The built-in filter's packet fills its own tables but does not take over.
    e.feed(builtin_filter_packet());
    EXPECT_TRUE(filter_of(e).use_dynamic_trigger);
    EXPECT_EQ(filter_of(e).dyntrig_offset, 0.5f);
    EXPECT_EQ(filter_of(e).dyntrig_scale, 2.0f);
    EXPECT_TRUE(filter_of(e).thra1.empty());

    engine builtin;
    builtin.feed(builtin_filter_packet());
    EXPECT_TRUE(filter_of(builtin).on);
    // Fed only the built-in packet, the filter is on but not table-driven.
    EXPECT_FALSE(filter_of(builtin).use_dynamic_trigger);
}

// One shot carries three echoes; nothing is reported until frame_stop ends the shot, and then all
// three come out in order, the dropped middle one with NaN range and x.
TEST(TriggerTableHandlers, AFinishedShotReportsItsDroppedTargetsWithoutPosition)
{
    engine e;
    e.feed(trigger_table_packet(dyntrig_post_id, 2, flat));
    // Echoes at negative ranges stay clear of the notch gate, which starts at 0.
    const auto echo = [](std::int32_t t, std::uint16_t a) {
        // The echo body is the range word (a negative range cast to unsigned), the amplitude, and
        // a zero word.
        return explicit_packet(42, 0, {static_cast<std::uint32_t>(t), a, 0});
    };
    e.feed(explicit_packet(10, 0, {1000})); // laser_shot
    e.feed(echo(-200, 5000));               // amplitude 50
    e.feed(echo(-195, 3000));               // 5 m on, amplitude 30: below 50
    e.feed(echo(-180, 3000));               // 20 m on: out of reach
    EXPECT_TRUE(e.reports.empty()); // the filter reports a shot when it is finished
    e.feed(explicit_packet(15, 0, {})); // frame_stop
    ASSERT_EQ(e.reports.size(), 3u);
    EXPECT_EQ(e.reports[0].kind, echo_kind::first);
    EXPECT_EQ(e.reports[0].echo_range, -200.0);
    EXPECT_EQ(e.reports[1].kind, echo_kind::interior);
    EXPECT_TRUE(std::isnan(e.reports[1].echo_range));
    EXPECT_TRUE(std::isnan(e.reports[1].x));
    EXPECT_EQ(e.reports[2].kind, echo_kind::last);
    EXPECT_EQ(e.reports[2].echo_range, -180.0);
}

// A checksum packet carries a tag above the channel byte in its second word and a sum in its
// third; the first one only starts the count, and a mismatch reports the tag of the last matching
// packet and of the failing one.
TEST(CrcHandlers, AMismatchReachesTheEngine)
{
    const packet shot = explicit_packet(10, 2, {1, 2, 3}); // laser_shot_2angles
    engine e;
    e.feed(explicit_packet(49, 0, {7, 10u << 16 | 2})); // channel 7 covers 10.2
    e.feed({0xFFFFFFFDu, 1u << 8 | 7, 0});               // starting point, tag 1
    e.feed(shot);
    // The expected sum runs over every word of the shot, header included, starting from
    // crc32_initial.
    const std::uint32_t sum =
        crc32_add_words(crc32_initial, shot.data(), shot.data() + shot.size());
    e.feed({0xFFFFFFFDu, 2u << 8 | 7, sum});             // matches, tag 2
    e.feed(shot);
    // The sum is one off, so this packet fails, and the mismatch names tag 2 as previous and
    // 0xABCDEF as current.
    e.feed({0xFFFFFFFDu, 0xABCDEFu << 8 | 7, sum + 1}); // does not
    ASSERT_EQ(e.mismatches.size(), 1u);
    EXPECT_EQ(e.mismatches[0].channel, 7);
    EXPECT_EQ(e.mismatches[0].previous, 2u);
    EXPECT_EQ(e.mismatches[0].current, 0xABCDEFu);
}
