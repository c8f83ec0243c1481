/*
 * Loads the measured trigger tables and interpolates in them for the echo filter. load_table
 * splits a packet's floats into one amplitude column and n distance and threshold columns.
 * row::find locates the two rows that bracket a reference amplitude and records a blend weight.
 * threshold_at blends each column at that weight, finds the two columns that bracket a range
 * difference, and interpolates the threshold between them. find must succeed on a row before
 * threshold_at is called, because a default row holds no table.
 */
#include "pointcloud/dyntrig.hpp"

#include "packets/views.hpp"

#include <stdexcept>

namespace scanlib {
namespace {

// The first position p in [0, count) with value(p) > x, or count: an upper bound
// by bisection that stays within [0, count) whatever order the values are in.
template <class Value>
std::size_t first_greater(std::size_t count, double x, Value value) noexcept
{
    // For values [1, 3, 5] this returns 2 when x = 3, 0 when x = 0, and 3 when x = 5. Equal values
    // go to the low side, so the result is the first value that is strictly greater.
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (value(mid) > x)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

} // namespace

void dynamic_trigger::clear_table(trigger_table& table) noexcept
{
    table.amplitudes.clear();
    table.distances.clear();
    table.thresholds.clear();
}

void dynamic_trigger::resize_table(trigger_table& table, std::size_t rows, std::size_t n)
{
    table.amplitudes.resize(rows);
    table.distances.resize(n);
    table.thresholds.resize(n);
    for (std::size_t m = 0; m < n; ++m) {
        table.distances[m].resize(rows);
        table.thresholds[m].resize(rows);
    }
}

void dynamic_trigger::load_table(trigger_table& table,
                                 const packet_view_t<catalogue_index::dyntrig_post>& packet)
{
    // The table is cleared before any check, so a packet that throws leaves it empty and not half
    // filled.
    clear_table(table);
    const std::size_t n = packet.pairs_per_row();
    const std::uint64_t floats = packet.size();
    // With n = 2 each row takes 5 floats. A packet of 15 floats then gives 3 rows, and one of 14
    // floats throws.
    const std::size_t row_floats = 2 * n + 1;
    if (floats % row_floats != 0)
        throw std::runtime_error("dynamic_trigger: inconsistent table dimensions");
    const std::size_t rows = static_cast<std::size_t>(floats / row_floats);
    if (rows <= 1 || n <= 1)
        throw std::runtime_error("dynamic_trigger: table too small");
    resize_table(table, rows, n);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::uint64_t base = i * row_floats;
        table.amplitudes[i] = packet.table_value(base);
        for (std::size_t m = 0; m < n; ++m) {
            // Inside a row, float 0 is the amplitude and pair m takes floats 1 + 2m (distance) and
            // 2 + 2m (threshold).
            table.distances[m][i] = packet.table_value(base + 1 + 2 * m);
            table.thresholds[m][i] = packet.table_value(base + 2 + 2 * m);
        }
    }
}

bool dynamic_trigger::row::find(const trigger_table& table, double amplitude, row& found) noexcept
{
    const std::vector<double>& amplitudes = table.amplitudes;
    const std::size_t next = first_greater(amplitudes.size(), amplitude,
                                           [&](std::size_t i) { return amplitudes[i]; });
    if (next == 0 || next == amplitudes.size())
        return false;
    found.table_ = &table;
    found.index_ = next - 1;
    // With amplitudes [10, 20, 40] and amplitude 25, next is 2, index_ is 1 and weight_ is (25 −
    // 20) / (40 − 20) = 0.25. amplitudes[index_] ≤ amplitude < amplitudes[next], so the divisor is
    // positive.
    found.weight_ = (amplitude - amplitudes[found.index_]) /
                    (amplitudes[next] - amplitudes[found.index_]);
    return true;
}

bool dynamic_trigger::row::threshold_at(double d, double& threshold) const noexcept
{
    const auto& distances = table_->distances;
    const std::size_t next =
        first_greater(distances.size(), d, [&](std::size_t m) { return at(distances[m]); });
    if (next == 0 || next == distances.size())
        return false;
    const double d0 = at(distances[next - 1]);
    const double d1 = at(distances[next]);
    const double v = (d - d0) / (d1 - d0);
    // The bisection compares each column's distance blended at the row weight. d0 ≤ d < d1, so v
    // lies in [0, 1) and the threshold moves linearly from column next − 1 toward column next.
    threshold = (1.0 - v) * at(table_->thresholds[next - 1]) + v * at(table_->thresholds[next]);
    return true;
}

} // namespace scanlib
