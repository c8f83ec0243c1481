#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace engine_test;

namespace {

using kinds = std::vector<echo_kind>;
using calls = std::vector<std::string>;

} // namespace

TEST(PointcloudFinishShot, EchoKindsWithoutFilterAreStreamedAndTheLastOneWaitsForTheEnd)
{
    struct row {
        int echoes;
        kinds expected;
    };
    const row rows[] = {
        {1, {echo_kind::single}},
        {2, {echo_kind::first, echo_kind::last}},
        {3, {echo_kind::first, echo_kind::interior, echo_kind::last}},
        {4, {echo_kind::first, echo_kind::interior, echo_kind::interior, echo_kind::last}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.echoes);
        recording_engine engine;
        shot(engine, 100);
        for (int i = 0; i < r.echoes; ++i)
            echo(engine, 10 * (i + 1), 50);
        // Every report but the last comes while the next echo is taken.
        EXPECT_EQ(engine.reports.size(), static_cast<std::size_t>(r.echoes - 1));
        frame_stop(engine);
        ASSERT_EQ(engine.kinds(), r.expected);
        for (int i = 0; i < r.echoes; ++i) {
            EXPECT_EQ(engine.reports[i].index, static_cast<std::uint64_t>(i));
            EXPECT_EQ(engine.reports[i].t.echo_range, 10.0 * (i + 1));
        }
        EXPECT_EQ(target_count_of(engine), 0u);
        EXPECT_FALSE(shot_of(engine).open);
    }
}

TEST(PointcloudFinishShot, TheNextShotStartReportsThePreviousShotBeforeItStarts)
{
    recording_engine engine;
    shot(engine, 100);
    echo(engine, 5, 1);
    echo(engine, 6, 1);
    shot(engine, 200);
    EXPECT_EQ(engine.calls, (calls{"check", "apply", "started", "target 1", "target 3", "finished",
                                   "started"}));
}

TEST(PointcloudFinishShot, AShotWithoutEchoesReportsAPseudoTargetOnlyWithAShotValue)
{
    recording_engine engine;
    units_of(engine).ampl_unit = 0.25;
    shot(engine, 100);
    frame_stop(engine);
    EXPECT_TRUE(engine.reports.empty());

    // No shot is open: the value-carrying shot ends nothing.
    shot_with_value(engine, 200, 5);
    EXPECT_TRUE(engine.reports.empty());
    frame_stop(engine);
    ASSERT_EQ(engine.kinds(), kinds{echo_kind::none});
    const target& t = engine.reports[0].t;
    EXPECT_EQ(t.echo_range, 0.35);
    EXPECT_FLOAT_EQ(t.z, 0.35f); // the default model's beam runs along z
    EXPECT_TRUE(std::isnan(t.reflectance));
    EXPECT_EQ(t.amplitude, 0.25f);
    EXPECT_EQ(t.shot_value, 5.0f);
    EXPECT_EQ(t.lineend, 0);
    EXPECT_DOUBLE_EQ(t.systime, 200 * 1e-7);

    // Repeated shot ends with no shot open report nothing and call nothing.
    const std::size_t calls_before = engine.calls.size();
    frame_stop(engine);
    empty_packet<catalogue_index::meas_stop>(engine);
    line_stop(engine);
    EXPECT_EQ(engine.reports.size(), 1u);
    EXPECT_EQ(engine.calls.size(), calls_before);
}

TEST(PointcloudFinishShot, APseudoTargetCarriesTheValueOfItsOwnShot)
{
    recording_engine engine;
    // Each shot packet ends the echo-less shot before it; the pseudo target of
    // that shot has that shot's value and time, not the new shot's.
    shot_with_value(engine, 100, 5);
    shot_with_value(engine, 200, 7);
    shot(engine, 300); // a laser_shot_2angles keeps the value of the shot before
    shot_with_value(engine, 400, 9);
    frame_stop(engine);
    ASSERT_EQ(engine.kinds(), (kinds(4, echo_kind::none)));
    const float values[] = {5, 7, 7, 9};
    const double counters[] = {100, 200, 300, 400};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(engine.reports[i].t.shot_value, values[i]);
        EXPECT_DOUBLE_EQ(engine.reports[i].t.systime, counters[i] * 1e-7);
    }

    // A shot without a value (laser_shot_6angles stores NaN) ends a shot that
    // has one: that shot's pseudo target still comes; its own does not.
    engine.reports.clear();
    shot_with_value(engine, 500, 3);
    packet<catalogue_index::laser_shot_6angles> six;
    decltype(six)::view::put_counter(six.body(), 600);
    six.to(engine);
    frame_stop(engine);
    ASSERT_EQ(engine.kinds(), kinds{echo_kind::none});
    EXPECT_EQ(engine.reports[0].t.shot_value, 3.0f);
    EXPECT_DOUBLE_EQ(engine.reports[0].t.systime, 500 * 1e-7);
}

TEST(PointcloudFinishShot, LineStopMarksTheLastTargetOfTheLine)
{
    recording_engine engine;
    shot(engine, 100);
    echo(engine, 1, 1);
    echo(engine, 2, 1);
    echo(engine, 3, 1);
    line_stop(engine);
    ASSERT_EQ(engine.reports.size(), 3u);
    EXPECT_EQ(engine.reports[0].t.lineend, 0);
    EXPECT_EQ(engine.reports[1].t.lineend, 0);
    EXPECT_EQ(engine.reports[2].t.lineend, 1);

    // After an echo-less shot no target carries the mark, not even its pseudo
    // target.
    shot_with_value(engine, 200, 1);
    line_stop(engine);
    ASSERT_EQ(engine.kinds().size(), 4u);
    EXPECT_EQ(engine.reports[3].kind, echo_kind::none);
    EXPECT_EQ(engine.reports[3].t.lineend, 0);
}

TEST(PointcloudFinishShot, LineStopClearsTheEmissionRing)
{
    recording_engine engine;
    enable_mta(engine, 2, 1);
    shot_hr(engine, 1000);
    shot_hr(engine, 2000);
    ASSERT_EQ(mta_of(engine).ring->emissions[0].counter, 2000u);
    line_stop(engine);
    ASSERT_EQ(mta_of(engine).ring->emissions.size(), 2u);
    for (const emission_record& record : mta_of(engine).ring->emissions) {
        EXPECT_EQ(record.counter, 0u);
        EXPECT_TRUE(std::isnan(record.time));
    }
}

TEST(PointcloudFinishShot, BuiltInFilterDropsWeakEchoesAfterAStrongOne)
{
    recording_engine engine;
    units_of(engine).ampl_unit = 1.0;
    filter_of(engine).on = true;
    filter_of(engine).dyntrig_offset = 0;
    filter_of(engine).dyntrig_scale = 100;
    // Class 0 filters nothing, class 1 drops later echoes up to amplitude 20
    // within 5 m, earlier ones up to amplitude 10 within 2 m.
    filter_of(engine).thra1 = {0, 20};
    filter_of(engine).del1 = {0, 5};
    filter_of(engine).dec1 = {0, 1};
    filter_of(engine).thra2 = {0, 10};
    filter_of(engine).del2 = {0, 2};
    filter_of(engine).dec2 = {0, 1};

    shot(engine, 100);
    echo(engine, 9, 10);   // 1 m before the strong echo: dropped
    echo(engine, 10, 100); // class 1
    echo(engine, 14, 20);  // 4 m after it, at the threshold: dropped
    echo(engine, 40, 5);   // 30 m after it: kept
    EXPECT_TRUE(engine.reports.empty()); // nothing streams with the filter on
    frame_stop(engine);
    ASSERT_EQ(engine.kinds(), (kinds{echo_kind::first, echo_kind::interior, echo_kind::interior,
                                     echo_kind::last}));
    const bool dropped[] = {true, false, true, false};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const target& t = engine.reports[i].t;
        EXPECT_EQ(engine.reports[i].index, i);
        EXPECT_EQ(std::isnan(t.echo_range), dropped[i]);
        EXPECT_EQ(std::isnan(t.x) && std::isnan(t.y) && std::isnan(t.z), dropped[i]);
        EXPECT_FALSE(std::isnan(t.amplitude));
    }
}

TEST(PointcloudFinishShot, FilterOnReportsASingleTargetAsSingleAndNoPseudoTarget)
{
    recording_engine engine;
    filter_of(engine).on = true;
    shot_with_value(engine, 100, 5);
    frame_stop(engine);
    EXPECT_TRUE(engine.reports.empty());
    shot_with_value(engine, 200, 5);
    echo(engine, 10, 10);
    frame_stop(engine);
    EXPECT_EQ(engine.kinds(), kinds{echo_kind::single});
}

TEST(PointcloudFinishShot, BuiltInFilterWithoutClassesOrWithOddClassesDropsSafely)
{
    // No rows: no class to look up, nothing dropped. Huge, negative and NaN
    // class quotients stay inside the tables.
    struct row {
        const char* name;
        float scale;
        std::size_t classes;
    };
    const row rows[] = {{"no rows", 1, 0}, {"zero scale", 0, 2}, {"tiny scale", 1e-30f, 2},
                        {"negative scale", -1, 2}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recording_engine engine;
        filter_of(engine).on = true;
        filter_of(engine).dyntrig_scale = r.scale;
        for (std::vector<float>* table : filter_of(engine).tables())
            table->assign(r.classes, 0.0f);
        if (r.classes)
            filter_of(engine).thra1.back() = 1e9f; // the last class drops every later echo
        shot(engine, 100);
        echo(engine, 10, 0);
        echo(engine, 11, 1000);
        frame_stop(engine);
        ASSERT_EQ(engine.reports.size(), 2u);
        EXPECT_FALSE(std::isnan(engine.reports[0].t.echo_range));
    }
}

TEST(PointcloudFinishShot, TableDrivenFilterWithoutTablesDropsNothing)
{
    recording_engine engine;
    filter_of(engine).on = true;
    filter_of(engine).use_dynamic_trigger = true;
    shot(engine, 100);
    echo(engine, 10, 1000);
    echo(engine, 11, 1);
    frame_stop(engine);
    ASSERT_EQ(engine.reports.size(), 2u);
    EXPECT_FALSE(std::isnan(engine.reports[1].t.echo_range));
}

TEST(PointcloudFinishShot, SynchronisedModeSkipsShotsBeforeAndTheFirstAfterSynchronisation)
{
    constexpr std::uint32_t second = 10'000'000; // counts of 100 ns
    recording_engine engine(true);
    const auto shot_with_echo = [&](std::uint32_t counter) {
        shot(engine, counter);
        echo(engine, 10, 1);
        echo(engine, 20, 1);
    };
    shot_with_echo(second);
    shot_with_echo(second + 100);
    clocks_of(engine).shot_sync.add_pps(1000, 5000);
    clocks_of(engine).shot_sync.add_pps(second + 1000,
                                        6000); // synchronised while this shot is open
    ASSERT_TRUE(clocks_of(engine).shot_sync.synchronised());
    // Ends the shot that was open when synchronisation came: skipped. Its own
    // echoes stream again.
    shot_with_echo(second + 200);
    ASSERT_EQ(engine.kinds(), (kinds{echo_kind::first}));
    shot_with_echo(second + 300);
    ASSERT_EQ(engine.kinds(), (kinds{echo_kind::first, echo_kind::last, echo_kind::first}));
    EXPECT_EQ(engine.reports[1].t.echo_range, 20.0);
    EXPECT_DOUBLE_EQ(engine.reports[0].t.time, 6.0 - 800e-7);
    EXPECT_EQ(engine.reports[0].t.time_synced, 1);

    // Lost again: shots keep being reported, with the counter's extrapolation.
    shot_with_echo(5 * second);
    ASSERT_FALSE(clocks_of(engine).shot_sync.synchronised());
    EXPECT_EQ(engine.sync_lost_at.size(), 1u);
    frame_stop(engine);
    EXPECT_EQ(engine.reports.size(), 6u);
    EXPECT_EQ(engine.reports.back().t.time_synced, 0);
    EXPECT_FALSE(std::isnan(engine.reports.back().t.time));
}

TEST(PointcloudFinishShot, MtaShotFieldsComeBackFromTheNewestEmission)
{
    recording_engine engine;
    add_channel(engine, 0); // its line angle is the line count
    enable_mta(engine, 2, 2); // fixed zone 2: every echo belongs to the previous emission
    units_of(engine).systime_hr_unit = 1e-9;
    shot_hr(engine, 1000, 7);
    const double first_time = shot_of(engine).time;
    shot_hr(engine, 3000, 9);
    const double newest_time = shot_of(engine).time;
    echo(engine, 10, 1);
    EXPECT_EQ(shot_of(engine).time, first_time);
    EXPECT_EQ(shot_of(engine).line_angle, 7);
    frame_stop(engine);
    ASSERT_EQ(engine.reports.size(), 1u);
    EXPECT_EQ(engine.reports[0].t.mta_zone, 1);
    EXPECT_EQ(engine.reports[0].t.time, first_time);
    // 2000 counts of 1 ns at half the speed of light in the medium.
    EXPECT_DOUBLE_EQ(engine.reports[0].t.echo_range, 10 + 3e8 * 0.5 * 1e-9 * 2000);
    EXPECT_EQ(shot_of(engine).time, newest_time);
    EXPECT_EQ(shot_of(engine).line_angle, 9);
}

TEST(PointcloudFinishShot, ShotsOfUpToTenEchoesReuseTheTargetRecords)
{
    recording_engine engine;
    shot(engine, 1);
    for (int e = 0; e < 10; ++e)
        echo(engine, e + 1, 1);
    const target* storage = targets_of(engine).data();
    for (std::uint32_t s = 0; s < 50; ++s) {
        shot(engine, 100 + s);
        for (int e = 0; e < 1 + static_cast<int>(s % 10); ++e)
            echo(engine, e + 1, 1);
    }
    EXPECT_EQ(targets_of(engine).data(), storage);
}

TEST(PointcloudFinishShot, FilteredReportsSeeTheTargetsUpToTheirOwn)
{
    struct seeing_engine : recording_engine {
        std::vector<std::size_t> seen;
        void on_target(echo_kind kind) override
        {
            seen.push_back(targets.size());
            recording_engine::on_target(kind);
        }
    };
    seeing_engine engine;
    filter_of(engine).on = true;
    for (int s = 0; s < 2; ++s) {
        shot(engine, 100 + s);
        echo(engine, 10, 1);
        echo(engine, 20, 1);
        echo(engine, 30, 1);
    }
    frame_stop(engine);
    EXPECT_EQ(engine.seen, (std::vector<std::size_t>{1, 2, 3, 1, 2, 3}));
    ASSERT_EQ(engine.reports.size(), 6u);
    EXPECT_EQ(engine.reports[5].t.echo_range, 30.0);
    EXPECT_EQ(engine.reports[3].t.echo_range, 10.0);
}
