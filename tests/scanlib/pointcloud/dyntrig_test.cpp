#include "pointcloud/dyntrig.hpp"

#include "packets/views.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace scanlib;

namespace {

// The body of a dyntrig_pre or dyntrig_post packet: the column count, then the floats.
std::vector<std::uint32_t> table_body(std::uint8_t n, const std::vector<float>& floats)
{
    std::vector<std::uint32_t> body(floats.size() + 1);
    using view = packet_view_t<catalogue_index::dyntrig_post>;
    view::put_pairs_per_row(body.data(), n);
    for (std::size_t i = 0; i < floats.size(); ++i)
        view::put_table_value(body.data(), i, floats[i]);
    return body;
}

void load(trigger_table& table, std::uint8_t n, const std::vector<float>& floats)
{
    const std::vector<std::uint32_t> body = table_body(n, floats);
    dynamic_trigger::load_table(
        table, make_view<packet_view_t<catalogue_index::dyntrig_post>>(
                   body.data(), body.data() + body.size(), true));
}

struct echo {
    float amplitude;
    double echo_range;
};

std::vector<bool> mask(const dynamic_trigger& trigger, const std::vector<echo>& echoes)
{
    std::vector<bool> drop{true, true, true, true, true, true}; // left over from a bigger shot
    trigger.delete_mask(std::span<const echo>(echoes), drop);
    return drop;
}

// Rows at amplitudes 10 and 20; columns at distances (1, 2) and (3, 5) with the
// thresholds (4, 8) and (2, 4).
const std::vector<float> two_by_two{10, 1, 4, 3, 2, 20, 2, 8, 5, 4};

// Threshold = reference amplitude for range differences in [0, 10).
const std::vector<float> flat{0, 0, 0, 10, 0, 100, 0, 100, 10, 100};

} // namespace

TEST(DynamicTrigger, LoadsRowsOfAnAmplitudeAndDistanceThresholdPairs)
{
    trigger_table t;
    load(t, 2, two_by_two);
    EXPECT_EQ(t.amplitudes, (std::vector<double>{10, 20}));
    ASSERT_EQ(t.distances.size(), 2u);
    ASSERT_EQ(t.thresholds.size(), 2u);
    EXPECT_EQ(t.distances[0], (std::vector<double>{1, 2}));
    EXPECT_EQ(t.distances[1], (std::vector<double>{3, 5}));
    EXPECT_EQ(t.thresholds[0], (std::vector<double>{4, 8}));
    EXPECT_EQ(t.thresholds[1], (std::vector<double>{2, 4}));
    // Floats widen exactly.
    load(t, 2, {0.1f, 0, 0, 1, 1, 0.2f, 0, 0, 1, 1});
    EXPECT_EQ(t.amplitudes[0], double{0.1f});
}

TEST(DynamicTrigger, BadDimensionsRaiseAndLeaveTheTableEmpty)
{
    struct row {
        std::uint8_t n;
        std::size_t floats;
        const char* message;
    };
    const row rows[] = {
        {2, 14, "dynamic_trigger: inconsistent table dimensions"},
        {3, 6, "dynamic_trigger: inconsistent table dimensions"},
        {2, 5, "dynamic_trigger: table too small"},  // one row
        {1, 9, "dynamic_trigger: table too small"},  // three rows of one column
        {0, 3, "dynamic_trigger: table too small"},  // rows of an amplitude alone
        {2, 0, "dynamic_trigger: table too small"},  // no rows
        {255, 0, "dynamic_trigger: table too small"}, // no rows of the widest kind
    };
    for (const row& r : rows) {
        trigger_table t;
        load(t, 2, two_by_two);
        try {
            load(t, r.n, std::vector<float>(r.floats, 1.0f));
            ADD_FAILURE() << "no error for n = " << int{r.n} << ", " << r.floats << " floats";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), r.message) << int{r.n} << ", " << r.floats;
        }
        EXPECT_TRUE(t.amplitudes.empty());
        EXPECT_TRUE(t.distances.empty());
        EXPECT_TRUE(t.thresholds.empty());
    }
}

TEST(DynamicTrigger, InterpolatesBetweenRowsAndColumns)
{
    dynamic_trigger trigger;
    load(trigger.post, 2, two_by_two);
    // Amplitude 15: halfway between the rows, distances (1.5, 4), thresholds (6, 3);
    // at d = 2.75 halfway between the columns: 4.5.
    struct row {
        const char* what;
        echo reference, other;
        bool dropped;
    };
    const row rows[] = {
        {"below the bilinear threshold", {15, 0}, {4.49f, 2.75}, true},
        {"at the threshold", {15, 0}, {4.5f, 2.75}, false},
        {"first row, on the first column's distance, below", {10, 0}, {3.99f, 1}, true},
        {"first row, on the first column's distance, at", {10, 0}, {4, 1}, false},
        {"first row, between the columns", {10, 0}, {2.99f, 2}, true},
        {"below the first column's distance", {10, 0}, {0, 0.99}, false},
        {"on the last column's distance", {10, 0}, {0, 3}, false},
        {"reference on the last row", {20, 0}, {0, 3}, false},
        {"reference below the first row", {9.99f, 0}, {0, 2}, false},
        {"reference of no amplitude", {std::numeric_limits<float>::quiet_NaN(), 0}, {0, 2}, false},
        {"other of no range", {15, 0}, {0, std::numeric_limits<double>::quiet_NaN()}, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(mask(trigger, {r.reference, r.other}), (std::vector<bool>{false, r.dropped}))
            << r.what;
}

TEST(DynamicTrigger, EachSideUsesItsOwnTableAndDirection)
{
    dynamic_trigger pre_only;
    load(pre_only.pre, 2, flat);
    // The earlier target lies 5 before the reference of 50.
    EXPECT_EQ(mask(pre_only, {{30, 0}, {50, 5}}), (std::vector<bool>{true, false}));
    // A later weak target is no concern of the pre table.
    EXPECT_EQ(mask(pre_only, {{50, 0}, {30, 5}}), (std::vector<bool>{false, false}));

    dynamic_trigger post_only;
    load(post_only.post, 2, flat);
    EXPECT_EQ(mask(post_only, {{50, 0}, {30, 5}}), (std::vector<bool>{false, true}));
    EXPECT_EQ(mask(post_only, {{30, 0}, {50, 5}}), (std::vector<bool>{false, false}));
}

TEST(DynamicTrigger, ADroppedTargetStillServesAsReference)
{
    dynamic_trigger trigger;
    load(trigger.post, 2, flat);
    // The second is below the first; the third is out of the first's reach (d = 12)
    // but below the second (d = 7).
    EXPECT_EQ(mask(trigger, {{50, 0}, {40, 5}, {30, 12}}),
              (std::vector<bool>{false, true, true}));
}

TEST(DynamicTrigger, ASingleTargetOrNoneIsNeverDropped)
{
    dynamic_trigger trigger;
    load(trigger.pre, 2, flat);
    load(trigger.post, 2, flat);
    EXPECT_EQ(mask(trigger, {{50, 0}}), (std::vector<bool>{false}));
    EXPECT_EQ(mask(trigger, {}), (std::vector<bool>{}));
    // Without tables nothing is dropped either.
    EXPECT_EQ(mask(dynamic_trigger{}, {{50, 0}, {0, 1}}), (std::vector<bool>{false, false}));
}
