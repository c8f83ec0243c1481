/*
 * Tests how the engine turns echo packets into targets: the notch gate, walk and near range
 * corrections, the reflectance table and attenuation, the simple echo packets, and fixed and
 * automatic multiple time around zones. Each test sets units and tables through the fixture's
 * accessors, opens a shot, feeds echoes and ends the shot with a frame stop, after which its
 * targets are read from the reports. An echo after the stop finds no open shot and makes no
 * target.
 */
#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace engine_test;

namespace {

// The targets of one shot with the given echoes, reported by a frame stop.
template <class Echoes>
std::vector<target> targets_of(recording_engine& engine, Echoes echoes)
{
    // The engine is reused across table rows, so earlier reports are cleared before each shot.
    engine.reports.clear();
    shot(engine, 100);
    echoes();
    frame_stop(engine);
    std::vector<target> out;
    for (const report& r : engine.reports)
        out.push_back(r.t);
    return out;
}

// The bounds and amplitude are physical values; the engine turns them into a gate in counts by the
// units set at that moment.
void notch_filter(basic_packets& e, float low, float high, float amplitude)
{
    packet<catalogue_index::notch_filter> p;
    using v = decltype(p)::view;
    v::put_notch_range_low(p.body(), low);
    v::put_notch_range_high(p.body(), high);
    v::put_notch_amplitude(p.body(), amplitude);
    p.to(e);
}

} // namespace

TEST(PointcloudEcho, NotchGateDropsWeakEchoesInsideItsRange)
{
    recording_engine engine;
    units_of(engine).range_unit = 0.001;
    units_of(engine).ampl_unit = 0.01;
    notch_filter(engine, 1.0f, 2.0f, 3.0f);
    // At a range unit of 0.001, bounds 1.0 and 2.0 become 1000 and 2000 counts; 3.0 at an
    // amplitude unit of 0.01 becomes 300.
    EXPECT_EQ(notch_of(engine).gate_low, 1000);
    EXPECT_EQ(notch_of(engine).gate_high, 2000);
    EXPECT_EQ(notch_of(engine).gate_ampl, 300);
    struct row {
        std::int32_t t;
        std::uint16_t a;
        bool kept;
    };
    const row rows[] = {{1500, 301, true}, {1500, 300, false}, {1000, 0, false},
                        {2000, 300, false}, {999, 0, true},    {2001, 0, true}};
    // An echo is dropped only with its count in [1000, 2000], both ends included, and its
    // amplitude at or below 300: 1500 at 301 is kept, 2000 at 300 is dropped.
    for (const row& r : rows) {
        SCOPED_TRACE(r.t);
        SCOPED_TRACE(r.a);
        const auto got = targets_of(engine, [&] { echo(engine, r.t, r.a); });
        EXPECT_EQ(got.size(), r.kept ? 1u : 0u);
    }
}

TEST(PointcloudEcho, NotchGateOfOddUnitsSaturates)
{
    recording_engine engine;
    units_of(engine).range_unit = 0;
    units_of(engine).ampl_unit = std::numeric_limits<double>::quiet_NaN();
    notch_filter(engine, -1.0f, 1e30f, 1.0f);
    // A range unit of 0 sends each bound to the int32 extreme of its sign, and a NaN amplitude
    // unit gives a gate amplitude of 0.
    EXPECT_EQ(notch_of(engine).gate_low, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(notch_of(engine).gate_high, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(notch_of(engine).gate_ampl, 0);
}

TEST(PointcloudEcho, AngleNotchTablesBeyondTheirEndFallBackToTheStaticGate)
{
    recording_engine engine;
    notch_of(engine).mode = 1;
    notch_of(engine).low_table = {10, 20};
    notch_of(engine).high_table = {11, 21};
    notch_of(engine).ampl_table = {5, 6};
    shot(engine, 100, 256 + 3);
    EXPECT_EQ(notch_of(engine).gate_low, 20);
    EXPECT_EQ(notch_of(engine).gate_ampl, 6);
    shot(engine, 200, 2 * 256);
    EXPECT_EQ(notch_of(engine).gate_low, 0);
    EXPECT_EQ(notch_of(engine).gate_high, 0);
}

TEST(PointcloudEcho, RangeTakesTheWalkCorrectionUnitAndOffset)
{
    recording_engine engine;
    units_of(engine).ampl_unit = 0.01;
    corrections_of(engine).arange_delta = 0.02f; // one entry per 2 amplitude counts
    corrections_of(engine).arange = {100, 200, 300, 400};
    units_of(engine).range_unit = 0.5;
    corrections_of(engine).delta_rg = 1.0;
    struct row {
        std::uint16_t a;
        double range;
    };
    // (4 - 1) * 2 > a uses entry a / 2; amplitude 6 and above use none.
    const row rows[] = {{1, (10 + 100) * 0.5 + 1}, {5, (10 + 300) * 0.5 + 1},
                        {6, 10 * 0.5 + 1}};
    // The walk step of 0.02 at an amplitude unit of 0.01 spans 2 counts; range is (count + entry)
    // * range_unit + delta_rg, so amplitude 5 takes entry 2: (10 + 300) * 0.5 + 1 = 156, and z
    // equals it along the default beam.
    for (const row& r : rows) {
        SCOPED_TRACE(r.a);
        const auto got = targets_of(engine, [&] { echo(engine, 10, r.a); });
        ASSERT_EQ(got.size(), 1u);
        EXPECT_DOUBLE_EQ(got[0].echo_range, r.range);
        EXPECT_FLOAT_EQ(got[0].z, static_cast<float>(r.range));
    }
}

TEST(PointcloudEcho, NearRangeCorrectionInterpolatesAndStopsAtTheTablesEnd)
{
    recording_engine engine;
    units_of(engine).range_unit = 1e-9;
    corrections_of(engine).nrange_delta = 0.1f;
    corrections_of(engine).nrange = {0.0f, 1.0f, 2.0f, 3.0f};
    // 0.15 m lies halfway between entries 1 and 2.
    auto got = targets_of(engine, [&] { echo(engine, 150'000'000, 1); });
    ASSERT_EQ(got.size(), 1u);
    // Entries 0.1 m apart add 1.0 at 0.1 m and 2.0 at 0.2 m, so 0.15 m gains 1.5 by linear
    // interpolation.
    EXPECT_NEAR(got[0].echo_range, 0.15 + 1.5, 1e-6);

    // 3 * 0.1f rounds up in single precision, so a range just above 0.3 passes
    // the table's bound with a quotient of 3: the last entry, which has no
    // successor to interpolate with.
    got = targets_of(engine, [&] { echo(engine, 300'000'010, 1); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_DOUBLE_EQ(got[0].echo_range, 300'000'010 * 1e-9);
}

TEST(PointcloudEcho, ReflectanceTableAttenuationAndUnits)
{
    recording_engine engine;
    units_of(engine).ampl_unit = 0.5;
    units_of(engine).refl_unit = 0.25;
    corrections_of(engine).refltab_delta = 10.0f;
    corrections_of(engine).refltab = {-1.0f, -2.0f, -4.0f}; // covers 0 to 20 m
    struct row {
        std::int32_t t;
        float reflectance;
    };
    // The raw reflectance, 8 at a unit of 0.25 or 2.0, is added to the table value; 40 m, twice
    // the table's 20 m reach, takes the last entry plus 20·log10(2).
    const row rows[] = {
        {5, 0.5f * -2.0f + 0.5f * -1.0f + 2.0f},          // halfway in the first segment
        {-15, 0.5f * -4.0f + 0.5f * -2.0f + 2.0f},        // by the range's magnitude
        {40, static_cast<float>(20 * std::log10(2.0)) + (2.0f + -4.0f)}, // past the end
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.t);
        const auto got = targets_of(engine, [&] { echo(engine, r.t, 3, 8, 0, -7); });
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(got[0].reflectance, r.reflectance, 1e-5);
        EXPECT_EQ(got[0].amplitude, 1.5f);
        EXPECT_EQ(got[0].deviation, -7.0f);
    }

    corrections_of(engine).refltab.clear();
    atmosphere_of(engine).attenuation = 0.001;
    // Without a table the signed range times the attenuation times 8.68589, which is 20·log10(e),
    // is added instead: -100 m gives 2.0 - 0.868589.
    const auto got = targets_of(engine, [&] { echo(engine, -100, 0, 8); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].reflectance, -100 * 0.001 * 8.68589 + 2.0, 1e-5); // signed range
}

TEST(PointcloudEcho, ReflectanceTableOfANonFiniteRangeOrStepIsNotANumber)
{
    // A range the fixed MTA zone cannot place, and a table whose step is 0.
    recording_engine engine;
    corrections_of(engine).refltab = {1.0f, 2.0f};
    corrections_of(engine).refltab_delta = 0.0f;
    auto got = targets_of(engine, [&] { echo(engine, 5, 1, 1); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(std::isfinite(got[0].reflectance));

    corrections_of(engine).refltab_delta = 1.0f;
    // A fixed zone of 2 with no high resolution shot time recorded gives a NaN range, which
    // carries into the reflectance.
    enable_mta(engine, 2, 2);
    got = targets_of(engine, [&] { echo(engine, 5, 1, 1); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::isnan(got[0].echo_range));
    EXPECT_TRUE(std::isnan(got[0].reflectance));
}

TEST(PointcloudEcho, FlagsTimeAndShotFieldsCarryOver)
{
    recording_engine engine;
    add_channel(engine, 4);
    shot_with_value(engine, 1234, 9);
    // After the range count come amplitude, reflectance, flags and deviation; flags 0b101 set
    // echo_flag0 and echo_flag2, and 0b010 sets neither.
    echo(engine, 10, 1, 0, 0b101, 3);
    echo(engine, 20, 1, 0, 0b010, 3);
    frame_stop(engine);
    // No shot was open before this one: no pseudo target comes first.
    ASSERT_EQ(engine.reports.size(), 2u);
    const target& a = engine.reports[0].t;
    EXPECT_EQ(a.echo_flag0, 1);
    EXPECT_EQ(a.echo_flag2, 1);
    EXPECT_EQ(a.shot_value, 9.0f);
    EXPECT_EQ(engine.reports[1].t.echo_flag0, 0);
    EXPECT_EQ(engine.reports[1].t.echo_flag2, 0);
    // Shot time 1234 gives 1234e-7 s, and without synchronisation time equals systime.
    EXPECT_DOUBLE_EQ(a.systime, 1234e-7);
    EXPECT_EQ(a.time, a.systime);
    EXPECT_EQ(a.shot_value, 9.0f);
    EXPECT_EQ(a.facet_index, 4);
    EXPECT_FLOAT_EQ(a.x, 4.0f); // the probe model's origin
    EXPECT_FLOAT_EQ(a.z, 10.0f);
    EXPECT_EQ(a.sw_echo, 0);
    EXPECT_EQ(a.mta_zone, 0);
}

TEST(PointcloudEcho, Echo1StoresReflectanceRelativeToAmplitude)
{
    recording_engine engine;
    units_of(engine).refl_unit = 1;
    const auto got = targets_of(engine, [&] {
        packet<catalogue_index::echo_1> p;
        using v = decltype(p)::view;
        v::put_range_count(p.body(), 10);
        v::put_amplitude(p.body(), 5);
        v::put_reflectance_minus_amplitude(p.body(), -1); // 0xFFFF
        p.to(engine);
    });
    ASSERT_EQ(got.size(), 1u);
    // The stored difference reads back as -1, so reflectance is amplitude 5 minus 1 at a unit of
    // 1.
    EXPECT_EQ(got[0].reflectance, 4.0f);
}

TEST(PointcloudEcho, SimpleEchoesUseTheShotBeamAndTheQualityOfTheirPacket)
{
    recording_engine engine;
    units_of(engine).ampl_unit = 0.5;
    corrections_of(engine).delta_rg = 1;
    corrections_of(engine).nrange = {5.0f, 5.0f}; // not applied to simple echoes
    corrections_of(engine).nrange_delta = 100.0f;
    shot(engine, 100);
    shot_of(engine).beam_origin = {1, 2, 3};
    shot_of(engine).beam_direction = {0, 1, 0};
    {
        packet<catalogue_index::laser_echo_qual> p;
        using v = decltype(p)::view;
        v::put_range_count(p.body(), 10);
        v::put_amplitude(p.body(), 4);
        v::put_flags(p.body(), 0b101);
        v::put_deviation(p.body(), 7);
        p.to(engine); // reaches laser_echo too
    }
    {
        packet<catalogue_index::laser_echo> p;
        using v = decltype(p)::view;
        v::put_range_count(p.body(), 20);
        v::put_amplitude(p.body(), 4);
        p.to(engine); // the quality of the packet before it stays until the shot ends
    }
    {
        packet<catalogue_index::laser_echo_sw> p;
        using v = decltype(p)::view;
        v::put_range_count(p.body(), 30);
        v::put_amplitude(p.body(), 4);
        p.to(engine);
    }
    frame_stop(engine);
    ASSERT_EQ(engine.reports.size(), 3u);
    const target& q = engine.reports[0].t;
    // Range 10 plus delta_rg 1 is 11, placed along the shot's beam: (1, 2, 3) + 11 * (0, 1, 0) =
    // (1, 13, 3); amplitude 4 at unit 0.5 is 2, and reflectance is NaN.
    EXPECT_EQ(q.echo_range, 11.0);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.y, 13.0f);
    EXPECT_EQ(q.z, 3.0f);
    EXPECT_EQ(q.amplitude, 2.0f);
    EXPECT_TRUE(std::isnan(q.reflectance));
    EXPECT_EQ(q.deviation, 7.0f);
    EXPECT_EQ(q.echo_flag0, 1);
    EXPECT_EQ(q.echo_flag2, 1);
    EXPECT_EQ(engine.reports[1].t.deviation, 7.0f);
    // The software echo keeps its amplitude count of 4 unscaled and takes none of the carried
    // quality.
    const target& sw = engine.reports[2].t;
    EXPECT_EQ(sw.amplitude, 4.0f);
    EXPECT_EQ(sw.reflectance, 0.0f);
    EXPECT_EQ(sw.deviation, 0.0f);
    EXPECT_EQ(sw.sw_echo, 1);
    EXPECT_EQ(sw.echo_flag0, 0);

    // The shot's end clears the carried quality.
    EXPECT_EQ(shot_of(engine).qual_deviation, 0.0f);
    EXPECT_EQ(shot_of(engine).qual_flag0, 0);
}

TEST(PointcloudEcho, EchoesWithoutAnOpenShotAreIgnored)
{
    recording_engine engine;
    // Until the first shot start sets the gate, the constructed one takes
    // every echo in.
    shot(engine, 100);
    frame_stop(engine);
    echo(engine, 10, 1);
    packet<catalogue_index::laser_echo_qual> p;
    using v = decltype(p)::view;
    v::put_range_count(p.body(), 10);
    v::put_deviation(p.body(), 7);
    p.to(engine);
    EXPECT_EQ(target_count_of(engine), 0u);
    EXPECT_TRUE(engine.reports.empty());
    EXPECT_EQ(shot_of(engine).qual_deviation, 7.0f); // the quality is kept all the same
}

TEST(PointcloudEcho, FixedMtaZonePlacesEchoesByTheirSign)
{
    recording_engine engine;
    enable_mta(engine, 2, 1);
    units_of(engine).systime_hr_unit = 1e-9;
    // With zone 1 fixed and shot times 1000 and 3000 ns, a positive range stays in zone 0, while a
    // negative one moves to zone 1 and gains half the speed of light times the 2000 ns gap: -10 +
    // 300 = 290 m.
    shot_hr(engine, 1000);
    shot_hr(engine, 3000);
    echo(engine, 10, 1);
    echo(engine, -10, 1);
    frame_stop(engine);
    ASSERT_EQ(engine.reports.size(), 2u);
    EXPECT_EQ(engine.reports[0].t.mta_zone, 0);
    EXPECT_EQ(engine.reports[0].t.echo_range, 10.0);
    EXPECT_EQ(engine.reports[1].t.mta_zone, 1);
    EXPECT_DOUBLE_EQ(engine.reports[1].t.echo_range, -10 + 3e8 * 0.5 * 1e-9 * 2000);
    EXPECT_EQ(engine.reports[1].t.systime, mta_of(engine).ring->emissions[1].systime);
}

TEST(PointcloudEcho, FixedMtaZoneOfAnUnknownOrNewerEmissionIsNotANumber)
{
    struct row {
        const char* name;
        std::uint64_t older;
        std::uint64_t newest;
        std::uint32_t zone;
    };
    // Each row leaves the zone without a usable emission; the target is still reported, with range
    // and z NaN.
    const row rows[] = {{"never recorded", 0, 0, 2},
                        {"newer than the newest", 5000, 1000, 2},
                        {"beyond the ring", 1000, 2000, 9}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recording_engine engine;
        enable_mta(engine, 2, r.zone);
        if (r.older)
            shot_hr(engine, r.older);
        shot_hr(engine, r.newest);
        echo(engine, 10, 1);
        frame_stop(engine);
        ASSERT_EQ(engine.reports.size(), 1u);
        EXPECT_TRUE(std::isnan(engine.reports[0].t.echo_range));
        EXPECT_TRUE(std::isnan(engine.reports[0].t.z));
    }
}

TEST(PointcloudEcho, AutomaticMtaZoneSearchesTheGate)
{
    struct row {
        std::uint64_t counter_gap; // 0.15 m per count
        bool kept;
        double range;
    };
    // Zone 0 selects the automatic search: a 1000-count gap adds 150 m, taking echo 50 to 200
    // inside the gate of 100 to 300, so it is kept in zone 1; a 200-count gap adds 30 m, 80 stays
    // outside, and the echo is dropped.
    const row rows[] = {{1000, true, 50 + 150}, {200, false, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.counter_gap);
        recording_engine engine;
        enable_mta(engine, 2, 0);
        mta_of(engine).gate_low = 100;
        mta_of(engine).gate_high = 300;
        units_of(engine).systime_hr_unit = 1e-9;
        shot_hr(engine, 5000);
        shot_hr(engine, 5000 + r.counter_gap);
        echo(engine, 50, 1);
        echo(engine, 150, 1); // in the gate at once
        frame_stop(engine);
        ASSERT_EQ(engine.reports.size(), r.kept ? 2u : 1u);
        if (r.kept) {
            EXPECT_EQ(engine.reports[0].t.mta_zone, 1);
            EXPECT_DOUBLE_EQ(engine.reports[0].t.echo_range, r.range);
        }
        EXPECT_EQ(engine.reports.back().t.mta_zone, 0);
        EXPECT_EQ(engine.reports.back().t.echo_range, 150.0);
    }
}
