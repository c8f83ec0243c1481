#include "pointcloud/time_sync.hpp"

#include "exceptions.hpp"

#include <algorithm>
#include <cmath>

namespace scanlib {
namespace {

// What differs between the two observation paths besides the counter width.
template <typename Count>
struct observation_rules;

template <>
struct observation_rules<std::uint32_t> {
    static constexpr std::uint32_t day = time_sync::day_ms;
    static constexpr std::uint32_t week = time_sync::week_ms;
    static constexpr double tolerance = time_sync::rate_tolerance;
    // The coarse path smooths the rate over the last two observations.
    static constexpr bool average_rate = true;
};

template <>
struct observation_rules<std::uint64_t> {
    static constexpr std::uint64_t day = time_sync::day_us;
    static constexpr std::uint64_t week = time_sync::week_us;
    static constexpr double tolerance = time_sync::hr_rate_tolerance;
    static constexpr bool average_rate = false;
};

// The wrap count k that puts a counter at `offset` seconds before the newest
// observation into the counter period nearest to it: k minimises
// |offset - k * period| among trunc(offset / period) - 1 .. + 1, the larger k on
// a tie. Quotients beyond any real wrap count only arise from absurd units and
// are saturated so that the result stays representable.
std::int64_t nearest_wrap_count(double offset, double period)
{
    const double quotient = offset / period;
    if (!std::isfinite(quotient))
        return 0;
    constexpr double limit = 0x1p53;
    const double n = std::trunc(std::clamp(quotient, -limit, limit));
    double best = n + 1;
    double best_error = std::fabs(offset - best * period);
    for (const double k : {n, n - 1}) {
        const double error = std::fabs(offset - k * period);
        if (error < best_error) {
            best = k;
            best_error = error;
        }
    }
    return static_cast<std::int64_t>(best);
}

} // namespace

time_sync::time_sync()
{
    configure(default_systime_unit, default_time_unit, default_systime_hr_unit,
              default_time_hr_unit, default_hr_bits, 0);
}

void time_sync::configure(double systime_unit, double time_unit, double systime_hr_unit,
                          double time_hr_unit, std::uint32_t bits, std::uint64_t threshold)
{
    // The 32-bit counter is the wide one with the low bits dropped that its coarser
    // unit does not resolve; a finer 32-bit unit, or no finite ratio at all, gives
    // it no width.
    const double ratio = systime_unit / systime_hr_unit;
    if (!(std::isfinite(ratio) && ratio >= 1.0))
        throw scanlib_exception("time_sync::configure: systime_unit / systime_hr_unit must be "
                                "finite and at least 1");
    int exponent = 0;
    std::frexp(ratio, &exponent);
    const unsigned shift = static_cast<unsigned>(exponent - 1);

    bits = std::clamp(bits, min_hr_bits, max_hr_bits);
    const std::uint64_t hr_max =
        bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    const auto max = static_cast<std::uint32_t>(shift < 64 ? hr_max >> shift : 0);

    narrow_ = {};
    narrow_.unit = systime_unit;
    narrow_.time_unit = time_unit;
    narrow_.counter_max = max;
    narrow_.wrap_threshold = threshold != 0 ? static_cast<std::uint32_t>(threshold) : max >> 2;

    wide_ = {};
    wide_.unit = systime_hr_unit;
    wide_.time_unit = time_hr_unit;
    wide_.counter_max = hr_max;
    wide_.wrap_threshold = threshold != 0 ? threshold : hr_max >> 2;

    pulse_rate_ = std::numeric_limits<double>::quiet_NaN();
    loss_limit_ = default_loss_limit;
    converting_ = false;
    observing_ = false;
    synchronised_ = false;
    was_synchronised_ = false;
    segments_.assign(1, sync_segment{0.0, 1.0, 0.0});
    segments_changed();
}

void time_sync::add_pps(std::uint32_t systime, std::uint32_t time)
{
    observe(narrow_, systime, time);
}

void time_sync::add_pps_hr(std::uint64_t systime_hr, std::uint64_t time_hr)
{
    observe(wide_, systime_hr, time_hr);
}

std::pair<double, double> time_sync::systime_to_time(std::uint32_t systime)
{
    return convert(narrow_, systime);
}

std::pair<double, double> time_sync::systime_hr_to_time(std::uint64_t systime_hr)
{
    return convert(wide_, systime_hr);
}

template <typename Count>
void time_sync::observe(counter_clock<Count>& clock, Count systime, Count time)
{
    using rules = observation_rules<Count>;
    const Count counter = systime & clock.counter_max;
    if (time == clock.last_time || counter == clock.last_counter)
        return;
    const sync_segment newest = segments_.back();

    // Unsigned arithmetic: a counter of the full 64-bit width has a period of 2^64,
    // which wraps to the right step as well.
    const bool wrapped = counter < clock.last_counter;
    const Count counter_step = wrapped
        ? static_cast<Count>(clock.counter_max + 1 - clock.last_counter + counter)
        : static_cast<Count>(counter - clock.last_counter);
    Count time_step = time - clock.last_time;
    if (time < clock.last_time) {
        const Count period = clock.last_time < rules::day ? rules::day : rules::week;
        time_step = period - clock.last_time + time;
    }

    const double unit = clock.unit;
    const double sync_time =
        static_cast<double>(static_cast<Count>(clock.total_time + time_step)) * clock.time_unit;
    const double rate = (static_cast<double>(time_step) * clock.time_unit) /
                        (static_cast<double>(counter_step) * unit);
    double segment_rate = rate;

    if (synchronised_) {
        if (rules::average_rate)
            segment_rate = 0.5 * newest.rate + 0.5 * rate;
        if (!(std::fabs(1.0 - segment_rate) < rules::tolerance))
            return; // disagrees with the established rate: dropped
    } else if (observing_) {
        if (std::fabs(1.0 - rate) < rules::tolerance) {
            segments_.clear();
            synchronised_ = true;
            was_synchronised_ = true;
        }
    } else {
        observing_ = true;
        // Conversions may have counted wraps before the first observation; the
        // observations take over their count so both unwrap alike.
        if (!was_synchronised_ && converting_)
            clock.counter_wraps = clock.conv_wraps;
        if (!std::isnan(pulse_rate_))
            loss_limit_ = loss_limit_scale / (pulse_rate_ * std::max(unit, min_loss_limit_unit));
    }

    if (wrapped)
        ++clock.counter_wraps;
    clock.total_time += time_step;
    clock.last_counter = counter;
    clock.last_time = time;
    segments_.push_back({clock.counter_time(clock.counter_wraps, counter), segment_rate, sync_time});
    segments_changed();
}

void time_sync::segments_changed()
{
    next_segment_start_ = segments_.size() > 1 ? segments_[1].counter_time
                                               : std::numeric_limits<double>::infinity();
}

template <typename Count>
std::pair<double, double> time_sync::convert(counter_clock<Count>& clock, Count systime)
{
    const Count counter = systime & clock.counter_max;
    // A small backward step is jitter; only a large one is a wrap.
    if (counter < clock.conv_counter &&
        static_cast<Count>(clock.conv_counter - counter) > clock.wrap_threshold)
        ++clock.conv_wraps;
    clock.conv_counter = counter;

    if (!converting_) {
        converting_ = true;
        segments_.erase(segments_.begin(), segments_.end() - 1);
        segments_changed();
        if (was_synchronised_) {
            const double offset =
                segments_.back().counter_time - static_cast<double>(counter) * clock.unit;
            clock.conv_wraps = nearest_wrap_count(offset, clock.period());
        }
    }

    const double counter_time = clock.counter_time(clock.conv_wraps, counter);
    while (counter_time > next_segment_start_) {
        segments_.pop_front();
        segments_changed();
    }
    const sync_segment& segment = segments_.front();
    const double elapsed = (counter_time - segment.counter_time) * segment.rate;
    if (synchronised_ && elapsed > loss_limit_) {
        observing_ = false;
        synchronised_ = false;
    }
    return {counter_time, was_synchronised_ ? elapsed + segment.time
                                            : std::numeric_limits<double>::quiet_NaN()};
}

} // namespace scanlib
