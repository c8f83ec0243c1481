#pragma once

// Maps the scanner's free-running counters to time. The scanner stamps events with
// a 32-bit counter (`systime`) or a wider one (`systime_hr`, up to 64 bits) that
// wrap, and reports pulse-per-second observations: a counter value together with
// the time of day (or of week) at which the pulse arrived. A `time_sync` unwraps
// the counters into seconds and, once two observations agree on the counter rate,
// maps counter time to the observations' time through one linear segment per
// accepted observation.

#include <cstdint>
#include <deque>
#include <limits>
#include <utility>

namespace scanlib {

// One linear piece of the counter-to-time mapping, starting at an accepted
// observation.
struct sync_segment {
    double counter_time; // unwrapped counter time at the observation, seconds
    double rate;         // seconds of synchronised time per second of counter time
    double time;         // synchronised time at the observation, seconds
};

class time_sync {
public:
    // Units the clock starts with: 32-bit counter, 32-bit observation time
    // (milliseconds), wide counter, wide observation time (microseconds).
    static constexpr double default_systime_unit = 1e-7;
    static constexpr double default_time_unit = 1e-3;
    static constexpr double default_systime_hr_unit = 1e-12;
    static constexpr double default_time_hr_unit = 1e-6;
    static constexpr std::uint32_t default_hr_bits = 49;

    // Widths the wide counter is clamped to.
    static constexpr std::uint32_t min_hr_bits = 1;
    static constexpr std::uint32_t max_hr_bits = 64;

    // Observation times wrap at midnight, or at the end of the week once a time
    // beyond the first day has been seen.
    static constexpr std::uint32_t day_ms = 86'400'000;
    static constexpr std::uint32_t week_ms = 604'800'000;
    static constexpr std::uint64_t day_us = 86'400'000'000;
    static constexpr std::uint64_t week_us = 604'800'000'000;

    // How far an observation's rate may stray from 1 and still count as agreeing.
    static constexpr double rate_tolerance = 1e-3;
    static constexpr double hr_rate_tolerance = 1e-5;

    // Seconds a conversion may extrapolate past its segment before the clock
    // counts as no longer synchronised; with a known pulse rate it becomes
    // loss_limit_scale / (pulse_rate * max(counter unit, min_loss_limit_unit)).
    static constexpr double default_loss_limit = 1.5;
    static constexpr double loss_limit_scale = 0.5;
    static constexpr double min_loss_limit_unit = 5e-8;

    // The default units, a 49-bit wide counter and wrap thresholds of a quarter
    // of each counter's range.
    time_sync();

    // Starts over with new units. `bits` is the wide counter's width, clamped to
    // 1..64; the 32-bit counter is the wide one scaled down by the ratio of the two
    // counter units. `threshold` is the backward step of a converted counter that
    // counts as a wrap (0: a quarter of the range). Throws scanlib_exception when
    // systime_unit / systime_hr_unit is not finite or below 1, leaving the clock
    // unchanged.
    void configure(double systime_unit, double time_unit, double systime_hr_unit,
                   double time_hr_unit, std::uint32_t bits, std::uint64_t threshold);

    // One pulse-per-second observation: counter value and time of the pulse.
    void add_pps(std::uint32_t systime, std::uint32_t time);
    void add_pps_hr(std::uint64_t systime_hr, std::uint64_t time_hr);

    // (counter time, synchronised time) in seconds; the synchronised time is NaN
    // until the clock has been synchronised once. Counters are expected in time
    // order: segments passed by a conversion are dropped.
    std::pair<double, double> systime_to_time(std::uint32_t systime);
    std::pair<double, double> systime_hr_to_time(std::uint64_t systime_hr);

    double pulse_rate() const { return pulse_rate_; }
    // Laser pulse repetition rate in hertz (NaN: unknown); it sets the loss limit
    // at the next observation after a reset or a loss of synchronisation.
    void set_pulse_rate(double hertz) { pulse_rate_ = hertz; }

    bool observing() const { return observing_; }
    bool synchronised() const { return synchronised_; }
    bool was_synchronised() const { return was_synchronised_; }
    double loss_limit() const { return loss_limit_; }
    const std::deque<sync_segment>& segments() const { return segments_; }

    double systime_unit() const { return narrow_.unit; }
    double time_unit() const { return narrow_.time_unit; }
    double systime_hr_unit() const { return wide_.unit; }
    double time_hr_unit() const { return wide_.time_unit; }

    std::uint32_t counter_max() const { return narrow_.counter_max; }
    std::uint32_t counter_mask() const { return narrow_.counter_max; }
    std::uint32_t wrap_threshold() const { return narrow_.wrap_threshold; }
    std::int64_t counter_wraps() const { return narrow_.counter_wraps; }
    std::int64_t conv_wraps() const { return narrow_.conv_wraps; }

    std::uint64_t hr_counter_max() const { return wide_.counter_max; }
    std::uint64_t hr_counter_mask() const { return wide_.counter_max; }
    std::uint64_t hr_wrap_threshold() const { return wide_.wrap_threshold; }
    std::int64_t hr_counter_wraps() const { return wide_.counter_wraps; }
    std::int64_t hr_conv_wraps() const { return wide_.conv_wraps; }

private:
    // Observation and conversion state of one counter width. The counter's mask
    // is its maximum: counters count from 0 to counter_max and then wrap. Wrap
    // counts are signed so that a counter placed one period before the first
    // observation keeps a meaningful time.
    template <typename Count>
    struct counter_clock {
        double unit = 0;      // seconds per count
        double time_unit = 0; // seconds per unit of observation time
        Count last_time = 0;  // time of the last accepted observation
        Count total_time = 0; // observation time accumulated since the reset
        Count last_counter = 0;
        std::int64_t counter_wraps = 0; // wraps seen between observations
        Count conv_counter = 0;         // last counter converted
        std::int64_t conv_wraps = 0;    // wraps seen by conversions
        Count counter_max = 0;
        Count wrap_threshold = 0;

        double period() const { return static_cast<double>(counter_max) * unit + unit; }
        double counter_time(std::int64_t wraps, Count counter) const
        {
            return period() * static_cast<double>(wraps) + static_cast<double>(counter) * unit;
        }
    };

    template <typename Count>
    void observe(counter_clock<Count>& clock, Count systime, Count time);
    template <typename Count>
    std::pair<double, double> convert(counter_clock<Count>& clock, Count systime);

    counter_clock<std::uint32_t> narrow_;
    counter_clock<std::uint64_t> wide_;
    bool converting_ = false; // a conversion has run since the reset
    std::deque<sync_segment> segments_; // oldest first, never empty
    // The counter time of segments_[1], +infinity while there is one segment:
    // every shot's conversion compares with it, and a deque's size and
    // indexing cost several times the comparison. segments_changed() keeps
    // it after every change of segments_.
    double next_segment_start_ = std::numeric_limits<double>::infinity();
    void segments_changed();
    bool observing_ = false;
    bool synchronised_ = false;
    bool was_synchronised_ = false;
    double loss_limit_ = default_loss_limit;
    double pulse_rate_ = std::numeric_limits<double>::quiet_NaN();
};

} // namespace scanlib
