/*
 * Tests time_sync, which maps a narrow and a wide scanner counter to an external time taken from
 * observations given with add_pps (milliseconds) or add_pps_hr (microseconds). configure derives
 * both counter masks and wrap thresholds from the ratio of the two counter units and resets the
 * clock's state. Two agreeing observations synchronise it into a segment of counter time, time and
 * rate. systime_to_time and systime_hr_to_time return a pair of counter time and time, unwrapping
 * counters by counting wraps. The tests cover counter and time-of-day or week wraps, rejecting
 * observations that disagree, losing sync when observations stop, and clamping or rejecting
 * configuration.
 */
#include "pointcloud/time_sync.hpp"

#include "exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace scanlib;

namespace {

// Used as a counter unit that configure must reject.
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// The engine's own defaults: a 30-bit counter of 100 ns under a 49-bit one of
// 2^-19 of that.
constexpr double engine_systime_unit = 1e-7;
// Equals 1e-7 / 2^19. A ratio of 2^19 leaves the narrow counter 49 - 19 = 30 bits, which gives the
// mask 0x3fffffff.
constexpr double engine_systime_hr_unit = 1.9073486328125e-13;

// One second of 100 ns counts.
constexpr std::uint32_t second = 10'000'000;

// A clock synchronised by two observations one second apart; the second one is at
// `counter` and `ms` milliseconds.
time_sync synchronised_at(std::uint32_t counter, std::uint32_t ms)
{
    time_sync sync;
    // Both values are one second before the second observation, so callers must pass a counter of
    // at least one second and ms of at least 1000.
    sync.add_pps(counter - second, ms - 1000);
    sync.add_pps(counter, ms);
    // A failure here is reported inside the calling test.
    EXPECT_TRUE(sync.synchronised());
    return sync;
}

} // namespace

TEST(TimeSync, ConfigureDerivesTheNarrowCounterFromTheUnitRatio)
{
    struct row {
        const char* what;
        double systime_unit, systime_hr_unit;
        std::uint32_t bits;
        std::uint64_t threshold;
        std::uint32_t mask, threshold32;
        std::uint64_t hr_mask, hr_threshold;
    };
    const row rows[] = {
        {"engine defaults", engine_systime_unit, engine_systime_hr_unit, 49, 0, 0x3fffffffu,
         0x0fffffffu, 0x1ffffffffffffull, 0x7fffffffffffull},
        {"clock defaults", 1e-7, 1e-12, 49, 0, 0xffffffffu, 0x3fffffffu, 0x1ffffffffffffull,
         0x7fffffffffffull},
        {"explicit threshold", engine_systime_unit, engine_systime_hr_unit, 49, 1, 0x3fffffffu,
         1u, 0x1ffffffffffffull, 1u},
        {"threshold keeps its low 32 bits", 1e-7, 1e-7, 40, 0x100000005ull, 0xffffffffu, 5u,
         0xffffffffffull, 0x100000005ull},
        {"equal units", 1e-7, 1e-7, 20, 0, 0xfffffu, 0x3ffffu, 0xfffffull, 0x3ffffull},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        time_sync sync;
        sync.configure(r.systime_unit, 1e-3, r.systime_hr_unit, 1e-6, r.bits, r.threshold);
        EXPECT_EQ(sync.counter_mask(), r.mask);
        EXPECT_EQ(sync.counter_max(), r.mask);
        EXPECT_EQ(sync.wrap_threshold(), r.threshold32);
        EXPECT_EQ(sync.hr_counter_mask(), r.hr_mask);
        EXPECT_EQ(sync.hr_wrap_threshold(), r.hr_threshold);
    }

    // Without configure the clock has a full 32-bit narrow counter, a 49-bit wide one, a loss
    // limit of 1.5 s and no pulse rate.
    const time_sync fresh;
    EXPECT_EQ(fresh.counter_mask(), 0xffffffffu);
    EXPECT_EQ(fresh.wrap_threshold(), 0x3fffffffu);
    EXPECT_EQ(fresh.hr_counter_mask(), 0x1ffffffffffffull);
    EXPECT_EQ(fresh.hr_wrap_threshold(), 0x7fffffffffffull);
    EXPECT_EQ(fresh.loss_limit(), 1.5);
    EXPECT_TRUE(std::isnan(fresh.pulse_rate()));
}

TEST(TimeSync, ConfigureMasksIncomingCountersAndStartsOver)
{
    time_sync sync = synchronised_at(3 * second, 3000);
    sync.set_pulse_rate(1e5);
    // Reconfiguring drops the synchronisation, the history and the pulse rate, and leaves a single
    // segment.
    sync.configure(engine_systime_unit, 1e-3, engine_systime_hr_unit, 1e-6, 49, 0);
    EXPECT_FALSE(sync.observing());
    EXPECT_FALSE(sync.synchronised());
    EXPECT_FALSE(sync.was_synchronised());
    EXPECT_TRUE(std::isnan(sync.pulse_rate()));
    ASSERT_EQ(sync.segments().size(), 1u);

    // The bits above the 30-bit counter are not part of it.
    const auto [counter_time, time] = sync.systime_to_time(0xc0000000u | 5u);
    EXPECT_DOUBLE_EQ(counter_time, 5 * engine_systime_unit);
    // Time is NaN because the clock is not synchronised.
    EXPECT_TRUE(std::isnan(time));
}

TEST(TimeSync, SynchronisesOnTwoAgreeingObservations)
{
    time_sync sync;
    // Before any observation the counter time is just the counter times the unit, 1234e-7 s, and
    // the time is NaN.
    const auto before = sync.systime_to_time(1234);
    EXPECT_DOUBLE_EQ(before.first, 1234e-7);
    EXPECT_TRUE(std::isnan(before.second));

    // One observation makes the clock observe but not synchronise.
    sync.add_pps(2 * second, 5000);
    EXPECT_TRUE(sync.observing());
    EXPECT_FALSE(sync.synchronised());
    EXPECT_EQ(sync.segments().size(), 2u);

    sync.add_pps(3 * second, 6000);
    EXPECT_TRUE(sync.synchronised());
    EXPECT_TRUE(sync.was_synchronised());
    ASSERT_EQ(sync.segments().size(), 1u);
    EXPECT_DOUBLE_EQ(sync.segments()[0].rate, 1.0);
    // One second of counts over one second of time gives rate 1.0, anchored at the newest
    // observation, 6.0 s.
    EXPECT_DOUBLE_EQ(sync.segments()[0].time, 6.0);

    const auto [counter_time, time] = sync.systime_to_time(3 * second + second / 2);
    EXPECT_DOUBLE_EQ(counter_time, 3.5);
    // 6.0 + (3.5 - 3.0) * 1.0 = 6.5.
    EXPECT_DOUBLE_EQ(time, 6.5);
}

TEST(TimeSync, ObservationsOfOneWidthServeConversionsOfTheOther)
{
    time_sync sync = synchronised_at(2 * second, 2000);
    // 2.5 s of 1 ps counts.
    const auto [counter_time, time] = sync.systime_hr_to_time(2'500'000'000'000ull);
    EXPECT_DOUBLE_EQ(counter_time, 2.5);
    EXPECT_DOUBLE_EQ(time, 2.5);
}

TEST(TimeSync, ObservationTimeWrapsAtMidnightOrAtTheEndOfTheWeek)
{
    struct row {
        const char* what;
        bool hr;
        std::uint64_t last, next, step;
    };
    const row rows[] = {
        {"plain step", false, 1'000, 2'000, 1'000},
        {"midnight", false, 86'399'500, 500, 1'000},
        {"end of week", false, 604'799'500, 500, 1'000},
        {"time of week past the first day", false, 90'000'000, 500, 514'800'500},
        {"midnight, microseconds", true, 86'399'999'500, 500, 1'000},
        {"end of week, microseconds", true, 604'799'999'500, 500, 1'000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        time_sync sync;
        // The counters advance by 1 s (1 ms on the wide path), so only a time step of
        // 1000 units synchronises; the observation is kept either way.
        if (r.hr) {
            sync.add_pps_hr(1'000'000'000'000ull, r.last);
            sync.add_pps_hr(1'001'000'000'000ull, r.next);
        } else {
            sync.add_pps(second, static_cast<std::uint32_t>(r.last));
            sync.add_pps(2 * second, static_cast<std::uint32_t>(r.next));
        }
        const double unit = r.hr ? 1e-6 : 1e-3;
        EXPECT_EQ(sync.synchronised(), r.step == 1'000);
        // The segment keeps the unwrapped time (last + step), not the wrapped value 500.
        EXPECT_DOUBLE_EQ(sync.segments().back().time, static_cast<double>(r.last + r.step) * unit);
    }
}

TEST(TimeSync, CounterWrapBetweenObservations)
{
    // Ten counts of 0.1 s make one second; the narrow counter has the full 32 bits.
    time_sync sync;
    // A ratio of 2^17 gives 49 - 17 = 32 narrow bits, the full width.
    sync.configure(0.1, 1e-3, 0.1 / (1 << 17), 1e-6, 49, 0);
    ASSERT_EQ(sync.counter_max(), 0xffffffffu);
    const double period = 4294967296.0 * 0.1;

    sync.add_pps(0xffffffffu - 4, 7000);
    // From 2^32 - 5 to 5 is 10 counts forward across the wrap, 1 s; the segment's counter time is
    // (2^32 + 5) * 0.1 = period + 0.5.
    sync.add_pps(5, 8000);
    EXPECT_TRUE(sync.synchronised());
    EXPECT_EQ(sync.counter_wraps(), 1);
    ASSERT_EQ(sync.segments().size(), 1u);
    EXPECT_DOUBLE_EQ(sync.segments()[0].rate, 1.0);
    EXPECT_NEAR(sync.segments()[0].counter_time, period + 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(sync.segments()[0].time, 8.0);

    // The first conversion finds the counter period of the newest observation.
    const auto [counter_time, time] = sync.systime_to_time(7);
    EXPECT_EQ(sync.conv_wraps(), 1);
    EXPECT_NEAR(counter_time, period + 0.7, 1e-6);
    // 8.0 + (0.7 - 0.5) = 8.2.
    EXPECT_NEAR(time, 8.2, 1e-6);
}

TEST(TimeSync, WideCounterOfTheFullWidthWraps)
{
    time_sync sync;
    // A ratio of 1 with 64 wide bits caps the narrow counter at 32 bits.
    sync.configure(1e-6, 1e-3, 1e-6, 1e-6, 64, 0);
    EXPECT_EQ(sync.hr_counter_max(), ~std::uint64_t{0});
    EXPECT_EQ(sync.counter_max(), 0xffffffffu);

    sync.add_pps_hr(~std::uint64_t{0} - 499'999, 3'000'000);
    // From 2^64 - 500'000 to 500'000 is 10^6 microseconds forward, one second, matching the 3 s to
    // 4 s step.
    sync.add_pps_hr(500'000, 4'000'000);
    EXPECT_TRUE(sync.synchronised());
    EXPECT_EQ(sync.hr_counter_wraps(), 1);
    EXPECT_DOUBLE_EQ(sync.segments().back().rate, 1.0);

    const auto [counter_time, time] = sync.systime_hr_to_time(750'000);
    EXPECT_EQ(sync.hr_conv_wraps(), 1);
    // Seconds near 2^64 microseconds keep only milliseconds.
    EXPECT_NEAR(time, 4.25, 1e-2);
    // 2^64 microseconds are 18446744073709.551616 s, plus 0.75 s from 750'000 counts.
    EXPECT_NEAR(counter_time, 18446744073709.551616 + 0.75, 1e-2);
}

TEST(TimeSync, ObservationsTakeOverWrapsCountedByEarlierConversions)
{
    time_sync sync;
    const double period = 4294967296.0 * 1e-7;
    sync.systime_to_time(0xf0000000u);
    // A backward step of about 0xf0000000 counts exceeds the default threshold 0x3fffffff, so the
    // conversion counts a wrap.
    sync.systime_to_time(10);
    ASSERT_EQ(sync.conv_wraps(), 1);

    sync.add_pps(20, 1000);
    sync.add_pps(20 + second, 2000);
    // The observations adopt the wrap that the conversions counted.
    EXPECT_EQ(sync.counter_wraps(), 1);
    EXPECT_NEAR(sync.segments()[0].counter_time, period + 20e-7 + 1.0, 1e-9);

    const auto [counter_time, time] = sync.systime_to_time(20 + second + second / 2);
    EXPECT_NEAR(counter_time, period + 20e-7 + 1.5, 1e-9);
    // The second observation maps counter 20 + second to 2.0 s, so half a second later gives 2.5
    // s.
    EXPECT_NEAR(time, 2.5, 1e-9);
    EXPECT_TRUE(sync.synchronised());
}

TEST(TimeSync, FirstConversionBeforeACounterWrapSitsOnePeriodBack)
{
    // The first shot precedes the observations and the counter wrapped in between:
    // it lies one period before the observations' unwrapped counter time, which
    // must not turn into a huge positive wrap count.
    time_sync sync;
    // A ratio of 2^17 gives the full 32 narrow bits at 0.1 s per count; the observations at counts
    // 5 and 15 map 0.5 s to 7 s and 1.5 s to 8 s.
    sync.configure(0.1, 1e-3, 0.1 / (1 << 17), 1e-6, 49, 0);
    sync.add_pps(5, 7000);
    sync.add_pps(15, 8000);
    ASSERT_TRUE(sync.synchronised());
    ASSERT_EQ(sync.counter_wraps(), 0);

    const auto [counter_time, time] = sync.systime_to_time(0xffffffffu - 3);
    // The counter 2^32 - 4 sits just before the wrap, so it gets -1 wraps: (2^32 - 4) * 0.1 -
    // period = -0.4, and 7.0 + (-0.4 - 0.5) = 6.1.
    EXPECT_EQ(sync.conv_wraps(), -1);
    EXPECT_NEAR(counter_time, -0.4, 1e-6);
    EXPECT_NEAR(time, 6.1, 1e-6);
    EXPECT_TRUE(sync.synchronised());

    const auto after = sync.systime_to_time(17);
    // Count 17 returns to wrap 0: 1.7 s, and 8.0 + 0.2 = 8.2.
    EXPECT_EQ(sync.conv_wraps(), 0);
    EXPECT_DOUBLE_EQ(after.first, 1.7);
    EXPECT_DOUBLE_EQ(after.second, 8.2);
}

TEST(TimeSync, ConversionCountsAWrapOnlyForALargeBackwardStep)
{
    struct row {
        const char* what;
        std::uint32_t from, to;
        std::int64_t wraps;
    };
    const row rows[] = {
        {"forward", 100, 200, 0},
        {"jitter backwards", 0x80000000u, 0x80000000u - 10, 0},
        {"back by the threshold", 0x80000000u, 0x80000000u - 0x3fffffffu, 0},
        {"back by more than the threshold", 0x80000000u, 0x80000000u - 0x40000000u, 1},
        {"past the maximum", 0xfffffff0u, 5, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        time_sync sync;
        sync.systime_to_time(r.from);
        const auto [counter_time, time] = sync.systime_to_time(r.to);
        EXPECT_EQ(sync.conv_wraps(), r.wraps);
        // Unwrapped counter time = (wraps * 2^32 + counter) * 1e-7.
        EXPECT_NEAR(counter_time, (static_cast<double>(r.wraps) * 4294967296.0 + r.to) * 1e-7, 1e-9);
        EXPECT_TRUE(std::isnan(time));
    }
}

TEST(TimeSync, DropsObservationsThatDisagreeWithTheSynchronisedRate)
{
    struct row {
        const char* what;
        bool hr;
        double rate; // of the third observation
        bool kept;
    };
    const row rows[] = {
        {"averaged rate 1.002", false, 1.004, false},
        {"averaged rate 0.998", false, 0.996, false},
        {"averaged rate 1.00075", false, 1.0015, true},
        {"wide rate 1 + 2e-5", true, 1.00002, false},
        {"wide rate 1 - 2e-5", true, 0.99998, false},
        {"wide rate 1 + 5e-6", true, 1.000005, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        time_sync sync;
        std::size_t before = 0;
        if (r.hr) {
            // 1 ps counts, microsecond times.
            sync.add_pps_hr(1'000'000'000'000ull, 1'000'000);
            sync.add_pps_hr(2'000'000'000'000ull, 2'000'000);
            ASSERT_TRUE(sync.synchronised());
            before = sync.segments().size();
            // The number of counts that one second of time spans at the row's rate.
            const auto step = static_cast<std::uint64_t>(std::llround(1e12 / r.rate));
            sync.add_pps_hr(2'000'000'000'000ull + step, 3'000'000);
        } else {
            sync.add_pps(second, 1000);
            sync.add_pps(2 * second, 2000);
            ASSERT_TRUE(sync.synchronised());
            before = sync.segments().size();
            const auto step = static_cast<std::uint32_t>(std::lround(second / r.rate));
            sync.add_pps(2 * second + step, 3000);
        }
        EXPECT_EQ(sync.segments().size(), before + (r.kept ? 1 : 0));
        // Dropping an observation does not cost synchronisation.
        EXPECT_TRUE(sync.synchronised());
    }
}

TEST(TimeSync, LosesSynchronisationWhenObservationsStop)
{
    time_sync sync = synchronised_at(2 * second, 2000);

    // 1.4 s past the last observation is within the default loss limit of 1.5 s.
    auto kept = sync.systime_to_time(2 * second + 14 * second / 10);
    EXPECT_TRUE(sync.synchronised());
    EXPECT_DOUBLE_EQ(kept.second, 3.4);

    // 1.6 s past the last observation: lost, yet still converted.
    auto lost = sync.systime_to_time(2 * second + 16 * second / 10);
    EXPECT_FALSE(sync.synchronised());
    EXPECT_FALSE(sync.observing());
    EXPECT_TRUE(sync.was_synchronised());
    // The old segment still converts: 2.0 + 1.6 = 3.6.
    EXPECT_DOUBLE_EQ(lost.second, 3.6);

    // Regained by two agreeing observations, which drop every older segment.
    sync.add_pps(5 * second, 5000);
    EXPECT_TRUE(sync.observing());
    EXPECT_FALSE(sync.synchronised());
    sync.add_pps(6 * second, 6000);
    EXPECT_TRUE(sync.synchronised());
    EXPECT_EQ(sync.segments().size(), 1u);
}

TEST(TimeSync, PulseRateSetsTheLossLimitAtTheNextFirstObservation)
{
    time_sync sync;
    sync.set_pulse_rate(500'000);
    // The new pulse rate does not change the limit until the next first observation.
    EXPECT_EQ(sync.loss_limit(), 1.5);
    sync.add_pps(second, 1000);
    EXPECT_DOUBLE_EQ(sync.loss_limit(), 10.0);

    // The wide path uses its own unit, no finer than 50 ns.
    time_sync wide;
    wide.set_pulse_rate(500'000);
    wide.add_pps_hr(1'000'000'000'000ull, 1'000'000);
    EXPECT_DOUBLE_EQ(wide.loss_limit(), 20.0);

    // With a limit of 10 s a gap of 5 s keeps synchronisation.
    sync.add_pps(2 * second, 2000);
    ASSERT_TRUE(sync.synchronised());
    sync.systime_to_time(7 * second);
    EXPECT_TRUE(sync.synchronised());
}

TEST(TimeSync, ClampsTheWideCounterWidth)
{
    struct row {
        std::uint32_t bits;
        std::uint64_t hr_mask;
        std::uint32_t mask;
    };
    const row rows[] = {
        {0, 1, 1},
        {1, 1, 1},
        {32, 0xffffffffull, 0xffffffffu},
        {63, 0x7fffffffffffffffull, 0xffffffffu},
        {64, ~std::uint64_t{0}, 0xffffffffu},
        {65, ~std::uint64_t{0}, 0xffffffffu},
        {0xffffffffu, ~std::uint64_t{0}, 0xffffffffu},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bits);
        time_sync sync;
        sync.configure(1e-6, 1e-3, 1e-6, 1e-6, r.bits, 0);
        EXPECT_EQ(sync.hr_counter_mask(), r.hr_mask);
        EXPECT_EQ(sync.counter_mask(), r.mask);
        EXPECT_EQ(sync.hr_wrap_threshold(), r.hr_mask >> 2);
        // Both paths stay usable at any width.
        sync.add_pps(1, 1000);
        sync.add_pps_hr(~std::uint64_t{0}, 2'000'000);
        sync.systime_to_time(0xffffffffu);
        sync.systime_hr_to_time(~std::uint64_t{0});
    }
}

TEST(TimeSync, RejectsCounterUnitsWithoutAFiniteRatioOfAtLeastOne)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct row {
        const char* what;
        double systime_unit, systime_hr_unit;
    };
    const row rows[] = {
        {"finer narrow unit", 1e-12, 1e-7},
        {"narrow unit 0", 0.0, 1e-12},
        {"wide unit 0", 1e-7, 0.0},
        {"both units 0", 0.0, 0.0},
        {"NaN narrow unit", not_a_number, 1e-12},
        {"NaN wide unit", 1e-7, not_a_number},
        {"infinite narrow unit", inf, 1e-12},
        {"both infinite", inf, inf},
        {"negative ratio", -1e-7, 1e-12},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        time_sync sync = synchronised_at(2 * second, 2000);
        // A rejected configure throws before changing anything, so the synchronised clock keeps
        // its 32-bit mask and its 1e-7 unit.
        EXPECT_THROW(sync.configure(r.systime_unit, 1e-3, r.systime_hr_unit, 1e-6, 49, 0),
                     scanlib_exception);
        // The clock is left as it was.
        EXPECT_TRUE(sync.synchronised());
        EXPECT_EQ(sync.counter_mask(), 0xffffffffu);
        EXPECT_EQ(sync.systime_unit(), 1e-7);
    }
}

TEST(TimeSync, HugeUnitRatioLeavesTheNarrowCounterNoBits)
{
    time_sync sync;
    // A ratio of 1e300 leaves no narrow bits, while the wide counter keeps all 64.
    sync.configure(1e200, 1e-3, 1e-100, 1e-100, 64, 0);
    EXPECT_EQ(sync.counter_mask(), 0u);
    EXPECT_EQ(sync.hr_counter_mask(), ~std::uint64_t{0});
    sync.add_pps(7, 1000);
    sync.add_pps_hr(1'000'000, 1'000'000);
    sync.add_pps_hr(2'000'000, 2'000'000);
    const auto [counter_time, time] = sync.systime_to_time(12345);
    // With no narrow bits every narrow counter masks to 0, so its counter time is 0.
    EXPECT_EQ(counter_time, 0.0);
    // The wide observations synchronise the clock, so the narrow conversion still yields a time.
    EXPECT_FALSE(std::isnan(time));
}
