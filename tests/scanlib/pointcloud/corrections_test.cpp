/*
 * Checks how the point-cloud engine handles correction data: table interpolation, decoding of
 * range, reflectance, calibration and notch-parameter packets into correction state, and building
 * angle-dependent notch gate tables. A small engine subclass lets tests add channels with chosen
 * circle counts and call gate selection directly. Each angle test follows the same order: set
 * units, tables and channels, then call on_check_parameters_before_measurement_starting to build
 * the tables, then set shot counts and call select_notch_gate to read one entry.
 */
#include "pointcloud/pointcloud.hpp"
#include "engine_access.hpp"

#include "exceptions.hpp"

#include "packet_bodies.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace scanlib;
using namespace engine_test;

namespace {

using test_support::blank;
using test_support::view_of;
using words = test_support::body_words;
using table = std::vector<std::pair<double, double>>;

// Test engine built with pointcloud(false); its methods reach state that callers outside the
// engine cannot otherwise set.
struct engine : pointcloud {
    engine() : pointcloud(false) {}
    void select_notch_gate() { access::select_notch_gate(*this); }

    // One channel whose model has the given circle counts.
    void add_channel(std::uint32_t line_circle, std::uint32_t frame_circle)
    {
        // Copies the default model so only the two circle counts differ; models owns it and
        // channel_models holds a raw pointer that stays valid while models keeps the shared_ptr.
        auto model = std::make_shared<scanmech>(channels_of(*this).default_model);
        model->line_circle_count = line_circle;
        model->frame_circle_count = frame_circle;
        channels_of(*this).models.push_back(model);
        channels_of(*this).channel_models.push_back(model.get());
    }
};

} // namespace

TEST(PointcloudCorrections, InterpolateTable)
{
    const table rising{{0, 10}, {10, 20}};
    struct point {
        double x, y;
    };
    // 5 lies midway and gives 15; -3 and -1e300 sit below the first point and clamp to its y of
    // 10; 20 lies above the last point and extends the last segment to 30.
    for (const point p : {point{5, 15}, point{-3, 10}, point{20, 30}, point{10, 20}, point{0, 10},
                          point{-1e300, 10}})
        EXPECT_DOUBLE_EQ(interpolate_table(p.x, rising), p.y) << p.x;

    // An empty table has no value and yields NaN.
    EXPECT_TRUE(std::isnan(interpolate_table(1, {})));
    // With one point there is no segment, so that point's y is returned on both sides.
    EXPECT_EQ(interpolate_table(99, {{4, 7}}), 7.0);
    EXPECT_EQ(interpolate_table(-99, {{4, 7}}), 7.0);
    // Taken in table order, not sorted: 3 is at or below the first point.
    EXPECT_EQ(interpolate_table(3, {{10, 0}, {0, 100}, {5, 50}}), 0.0);
    // A last segment of no width gives its end rather than a division by zero.
    EXPECT_EQ(interpolate_table(7, {{0, 1}, {5, 2}, {5, 3}}), 3.0);
}

TEST(PointcloudCorrections, RangeAndReflectanceTables)
{
    engine e;
    // Must be set before decoding: the nrange entries below are scaled by it, so -1000 × 0.001
    // gives -1.0 and 250 gives 0.25.
    units_of(e).range_unit = 0.001;

    using a = packet_view_t<catalogue_index::arange_table>;
    words arange = blank<catalogue_index::arange_table>(4);
    a::put_amplitude_step(arange.data(), 0.5f);
    const std::int16_t walk[] = {-300, 0, 7, 32767};
    for (std::uint64_t i = 0; i < 4; ++i)
        a::put_range_correction(arange.data(), i, walk[i]);
    e.on_arange_table(view_of<catalogue_index::arange_table>(arange));
    EXPECT_EQ(corrections_of(e).arange_delta, 0.5f);
    // The arange corrections stay raw counts widened to int32; 32767 checks that the int16 maximum
    // passes through unchanged.
    EXPECT_EQ(corrections_of(e).arange, (std::vector<std::int32_t>{-300, 0, 7, 32767}));

    using n = packet_view_t<catalogue_index::nrange_table>;
    words nrange = blank<catalogue_index::nrange_table>(2);
    n::put_range_correction(nrange.data(), 0, -1000);
    n::put_range_correction(nrange.data(), 1, 250);
    e.on_nrange_table(view_of<catalogue_index::nrange_table>(nrange));
    EXPECT_EQ(corrections_of(e).nrange_delta, 2.048f);
    EXPECT_EQ(corrections_of(e).nrange, (std::vector<float>{-1.0f, 0.25f}));

    using r = packet_view_t<catalogue_index::reftab_table>;
    words reftab = blank<catalogue_index::reftab_table>(3);
    r::put_range_step_divisor(reftab.data(), 256);
    r::put_reflectance_correction(reftab.data(), 0, 10);
    r::put_reflectance_correction(reftab.data(), 1, -20);
    r::put_reflectance_correction(reftab.data(), 2, 30);
    e.on_reftab_table(view_of<catalogue_index::reftab_table>(reftab));
    EXPECT_EQ(corrections_of(e).refltab_delta, 65.536f);
    EXPECT_EQ(corrections_of(e).refltab, (std::vector<float>{-0.1f, 0.2f}));
}

TEST(PointcloudCorrections, AReflectanceTableWithoutRangeStepIsRefused)
{
    engine e;
    // Presets that let the test see whether a refused packet overwrote anything.
    corrections_of(e).refltab = {1.0f};
    corrections_of(e).refltab_delta = 2.0f;
    // A blank body leaves the range step divisor unset, and the decoder refuses that.
    words reftab = blank<catalogue_index::reftab_table>(3);
    EXPECT_THROW(e.on_reftab_table(view_of<catalogue_index::reftab_table>(reftab)),
                 scanlib_exception);
    EXPECT_EQ(corrections_of(e).refltab, (std::vector<float>{1.0f}));
    EXPECT_EQ(corrections_of(e).refltab_delta, 2.0f);
}

// Each pair is scaled as raw × scale + offset: x gives -4 × 0.5 + 1 = -1 and 6 × 0.5 + 1 = 4, and
// y gives 5 × 2 - 3 = 7 and -7 × 2 - 3 = -17.
TEST(PointcloudCorrections, CalibrationTablesAreScaledAndReplacedWhole)
{
    engine e;
    using c = packet_view_t<catalogue_index::calib_table>;
    words body = blank<catalogue_index::calib_table>(2);
    c::put_table_id(body.data(), 21);
    c::put_x_scale(body.data(), 0.5);
    c::put_x_offset(body.data(), 1.0);
    c::put_y_scale(body.data(), 2.0);
    c::put_y_offset(body.data(), -3.0);
    c::put_x(body.data(), 0, -4);
    c::put_y(body.data(), 0, 5);
    c::put_x(body.data(), 1, 6);
    c::put_y(body.data(), 1, -7);
    e.on_calib_table(view_of<catalogue_index::calib_table>(body));
    EXPECT_EQ(corrections_of(e).calib_tables.at(21), (table{{-1.0, 7.0}, {4.0, -17.0}}));

    // A second table with the same id replaces the whole earlier table instead of merging into it.
    // The blank offsets stay zero, so 3 and 4 pass through unchanged.
    words shorter = blank<catalogue_index::calib_table>(1);
    c::put_table_id(shorter.data(), 21);
    c::put_x_scale(shorter.data(), 1.0);
    c::put_y_scale(shorter.data(), 1.0);
    c::put_x(shorter.data(), 0, 3);
    c::put_y(shorter.data(), 0, 4);
    e.on_calib_table(view_of<catalogue_index::calib_table>(shorter));
    EXPECT_EQ(corrections_of(e).calib_tables.at(21), (table{{3.0, 4.0}}));
    EXPECT_EQ(corrections_of(e).calib_tables.size(), 1u);
}

TEST(PointcloudCorrections, NotchModificationParameters)
{
    engine e;
    using v = packet_view_t<catalogue_index::notch_filter_modification_parameters>;
    words body = blank<catalogue_index::notch_filter_modification_parameters>();
    // Every value is exactly representable as a float, so comparing the widened doubles with
    // EXPECT_EQ is exact.
    v::put_notch_value_offset(body.data(), 0.5f);
    v::put_notch_half_width_offset(body.data(), 1.5f);
    v::put_notch_half_width_scale(body.data(), 2.5f);
    v::put_notch_amplitude_offset(body.data(), 3.5f);
    v::put_notch_amplitude_scale(body.data(), 4.5f);
    e.on_notch_filter_modification_parameters(
        view_of<catalogue_index::notch_filter_modification_parameters>(body));
    EXPECT_EQ(notch_of(e).mod_params, (std::array<double, 5>{0.5, 1.5, 2.5, 3.5, 4.5}));
}

namespace {

// Centre 100 m plus one metre per degree, offset 2 + angle / 90, width and
// threshold linear in the offset; modification parameters p0..p4.
void add_angle_tables(engine& e, std::uint32_t base)
{
    corrections_of(e).calib_tables[base] = {{0, 100}, {360, 460}};
    corrections_of(e).calib_tables[base + 1] = {{0, 2}, {360, 6}};
    // Tables 14 and 15 use fixed ids whatever base is; table 14 returns its input, and table 15
    // returns twice its input.
    corrections_of(e).calib_tables[14] = {{0, 0}, {10, 10}};
    corrections_of(e).calib_tables[15] = {{0, 0}, {10, 20}};
}

} // namespace

TEST(PointcloudCorrections, AngleNotchTablesCoverOneTurnInStepsOf256Counts)
{
    engine e;
    // range_unit converts metres to gate counts, and ampl_unit converts amplitude to counts; both
    // sides round by adding 0.5 before truncating.
    units_of(e).range_unit = 0.01;
    units_of(e).ampl_unit = 0.1;
    notch_of(e).mod_params = {1.0, 0.5, 2.0, 3.0, 0.25};
    // A line circle of 1024 counts in steps of 256 gives 4 steps plus a closing entry, so there
    // are 5 entries at 0, 90, 180, 270 and 360 degrees. The frame circle of 77 is too small to
    // matter here.
    e.add_channel(1024, 77);
    add_angle_tables(e, 20);
    e.on_check_parameters_before_measurement_starting();

    EXPECT_EQ(notch_of(e).mode, 1);
    ASSERT_EQ(notch_of(e).low_table.size(), 5u);
    ASSERT_EQ(notch_of(e).high_table.size(), 5u);
    ASSERT_EQ(notch_of(e).ampl_table.size(), 5u);
    // Trace for i = 1: angle 90 gives o = 3, u = 8, w = 8.5 and m = 190, so low is 18150, high is
    // 19850, and ampl is (4 + 2 + 3) / 0.1 + 0.5, which truncates to 90.
    for (int i = 0; i < 5; ++i) {
        const double angle = 90.0 * i;
        const double o = 2 + angle / 90;
        const double u = 2 * (o + 1);
        const double w = (o + 1) * 2 + 0.5;
        const double m = 100 + angle;
        EXPECT_EQ(notch_of(e).low_table[i], static_cast<std::int32_t>((m - w) / 0.01 + 0.5)) << i;
        EXPECT_EQ(notch_of(e).high_table[i], static_cast<std::int32_t>((m + w) / 0.01 + 0.5)) << i;
        EXPECT_EQ(notch_of(e).ampl_table[i],
                  static_cast<std::uint16_t>((o + 1 + u * 0.25 + 3) / 0.1 + 0.5))
            << i;
    }

    struct count_case {
        std::uint32_t line_count;
        std::size_t entry;
    };
    // The entry is line_count / 256, truncated: 255 gives 0, 300 gives 1, 1023 gives 3, and 1279
    // (4.99) gives 4.
    for (const count_case c : {count_case{0, 0}, count_case{255, 0}, count_case{300, 1},
                               count_case{1023, 3}, count_case{1024, 4}, count_case{1279, 4}}) {
        shot_of(e).line_count = c.line_count;
        // The maximum frame count must not affect a line-angle gate.
        shot_of(e).frame_count = 0xFFFFFFFFu;
        e.select_notch_gate();
        EXPECT_EQ(notch_of(e).gate_low, notch_of(e).low_table[c.entry]) << c.line_count;
        EXPECT_EQ(notch_of(e).gate_high, notch_of(e).high_table[c.entry]) << c.line_count;
        EXPECT_EQ(notch_of(e).gate_ampl, notch_of(e).ampl_table[c.entry]) << c.line_count;
    }
}

TEST(PointcloudCorrections, FrameAngleTablesFollowTheFrameCount)
{
    engine e;
    // A frame circle of 512 gives 2 steps plus a closing entry, so 3 entries, and mode 2 indexes
    // by frame count.
    e.add_channel(77, 512);
    add_angle_tables(e, 30);
    e.on_check_parameters_before_measurement_starting();
    EXPECT_EQ(notch_of(e).mode, 2);
    ASSERT_EQ(notch_of(e).low_table.size(), 3u);
    shot_of(e).frame_count = 256;
    // The line count is ignored in mode 2; frame count 256 selects entry 1.
    shot_of(e).line_count = 0;
    e.select_notch_gate();
    EXPECT_EQ(notch_of(e).gate_low, notch_of(e).low_table[1]);
    // Entries 0 and 1 differ, so the equality check above really proves that entry 1 was chosen.
    EXPECT_NE(notch_of(e).low_table[1], notch_of(e).low_table[0]);
}

TEST(PointcloudCorrections, AngleNotchTablesNeedAllFourCalibrationTables)
{
    for (std::uint32_t missing : {21u, 14u, 15u}) {
        engine e;
        e.add_channel(1024, 1024);
        add_angle_tables(e, 20);
        // With base 20, table 21 is the offset table; removing it, 14 or 15 each makes the set
        // inconsistent.
        corrections_of(e).calib_tables.erase(missing);
        try {
            e.on_check_parameters_before_measurement_starting();
            ADD_FAILURE() << missing;
        } catch (const scanlib_exception& error) {
            const std::string text = error.what();
            EXPECT_NE(
                text.find(" : scanlib\\src\\pointcloud : 603 : pointcloud::on_check_parameters_"
                          "before_measurement_starting: inconsistent angle notchfilter tables"),
                std::string::npos)
                << text;
        }
        // The mode reads 1 even after the throw.
        EXPECT_EQ(notch_of(e).mode, 1);
    }
}

TEST(PointcloudCorrections, WithoutAngleTablesOrChannelsTheGateStaysStatic)
{
    engine without_tables;
    without_tables.add_channel(1024, 1024);
    // Tables 14 and 21 are present without table 20, which is not a full set, so no angle mode is
    // chosen.
    corrections_of(without_tables).calib_tables[14] = {{0, 1}};
    corrections_of(without_tables).calib_tables[21] = {{0, 1}};
    without_tables.on_check_parameters_before_measurement_starting();
    EXPECT_EQ(notch_of(without_tables).mode, 0);
    EXPECT_TRUE(notch_of(without_tables).low_table.empty());

    engine without_channels;
    add_angle_tables(without_channels, 20);
    without_channels.on_check_parameters_before_measurement_starting();
    EXPECT_EQ(notch_of(without_channels).mode, 0);

    // A mode whose tables were never built takes the static gate.
    notch_of(without_channels).mode = 1;
    shot_of(without_channels).line_count = 5000;
    notch_of(without_channels).range_high = 7;
    without_channels.select_notch_gate();
    EXPECT_EQ(notch_of(without_channels).gate_high, 7);
}

TEST(PointcloudCorrections, BelowOneTableStepPerTurnTheAngleNotchIsRefused)
{
    engine small_circle;
    // 255 counts is under one 256-count step; the throw comes even though the frame circle of 1024
    // would be large enough.
    small_circle.add_channel(255, 1024);
    add_angle_tables(small_circle, 20);
    EXPECT_THROW(small_circle.on_check_parameters_before_measurement_starting(),
                 scanlib_exception);
    EXPECT_TRUE(notch_of(small_circle).low_table.empty());
}

TEST(PointcloudCorrections, AngleNotchGatesOutsideTheCountsSaturate)
{
    engine huge_gate;
    units_of(huge_gate).range_unit = 1e-9;
    huge_gate.add_channel(1024, 1024);
    add_angle_tables(huge_gate, 20);
    // The width becomes 1000 × 2 + 0.5 m, and (100 - 2000.5) / 1e-9 is far below the int32 range,
    // so the low gate clamps to its minimum and the high gate to its maximum.
    corrections_of(huge_gate).calib_tables[14] = {{0, 1e3}};
    huge_gate.on_check_parameters_before_measurement_starting();
    EXPECT_EQ(notch_of(huge_gate).low_table[0], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(notch_of(huge_gate).high_table[0], std::numeric_limits<std::int32_t>::max());

    // An empty centre table has no range at any angle.
    engine empty_centre;
    empty_centre.add_channel(1024, 1024);
    add_angle_tables(empty_centre, 20);
    // clear keeps key 20, so the set still counts as complete. Each lookup then gives NaN, and
    // every gate entry ends up 0.
    corrections_of(empty_centre).calib_tables[20].clear();
    empty_centre.on_check_parameters_before_measurement_starting();
    EXPECT_EQ(notch_of(empty_centre).low_table, (std::vector<std::int32_t>(5, 0)));
    EXPECT_EQ(notch_of(empty_centre).high_table, (std::vector<std::int32_t>(5, 0)));
}
