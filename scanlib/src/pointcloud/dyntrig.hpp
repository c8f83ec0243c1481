#pragma once

// The table-driven echo filter. A strong echo raises the receiver's trigger level
// for a while before and after it, so a weaker echo close to it is unreliable. Two
// measured tables, one for the echoes before a strong one (pre) and one for those
// after it (post), give the amplitude below which such an echo is dropped, as a
// function of the strong echo's amplitude and of the range difference.

#include "packets/views_fwd.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace scanlib {

// One direction of the filter. Row i holds the reference amplitude amplitudes[i]
// (ascending in i) and, for every column m, the range difference distances[m][i]
// (ascending in m) at which the threshold thresholds[m][i] applies.
struct trigger_table {
    std::vector<double> amplitudes;
    std::vector<std::vector<double>> distances;  // n columns of one value per row
    std::vector<std::vector<double>> thresholds; // n columns of one value per row
};

class dynamic_trigger {
public:
    trigger_table pre;  // targets before the reference target (dyntrig_pre)
    trigger_table post; // targets after it (dyntrig_post)

    // Fills `table` from a dyntrig_pre or dyntrig_post packet: a column count n and
    // rows of an amplitude followed by n (distance, threshold) pairs. Raises
    // std::runtime_error "dynamic_trigger: inconsistent table dimensions" when the
    // floats do not make whole rows, and "dynamic_trigger: table too small" for fewer
    // than two rows or two columns; the table is then left empty.
    static void load_table(trigger_table& table,
                           const packet_view_t<catalogue_index::dyntrig_post>& packet);
    static void clear_table(trigger_table& table) noexcept;
    // `rows` amplitudes and n columns of `rows` values each; new entries are 0.
    static void resize_table(trigger_table& table, std::size_t rows, std::size_t n);

    // Marks the targets of one shot (in the order of its echoes) that lie below the
    // threshold of another target of the shot: drop[k] is set when target k is to be
    // dropped. A target once marked is not examined again but still serves as
    // reference. `drop` is the caller's, so a filtered shot allocates nothing once
    // it has grown to the largest shot. Target needs `amplitude` and `echo_range`.
    template <class Target>
    void delete_mask(std::span<const Target> targets, std::vector<bool>& drop) const;

    // Interpolation within one row of a table, for a reference amplitude.
    class row {
    public:
        // No row when the amplitude is below the first or at or above the last.
        static bool find(const trigger_table& table, double amplitude, row& found) noexcept;
        // The threshold at range difference d; false when d lies below the first
        // column's interpolated distance or at or beyond the last one's.
        bool threshold_at(double d, double& threshold) const noexcept;

    private:
        double at(const std::vector<double>& column) const noexcept
        {
            return (1.0 - weight_) * column[index_] + weight_ * column[index_ + 1];
        }

        const trigger_table* table_ = nullptr;
        std::size_t index_ = 0;
        double weight_ = 0.0;
    };
};

template <class Target>
void dynamic_trigger::delete_mask(std::span<const Target> targets, std::vector<bool>& drop) const
{
    const std::size_t count = targets.size();
    drop.assign(count, false);
    if (count <= 1)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const double reference = targets[i].amplitude;
        const double range = targets[i].echo_range;
        row r;
        if (row::find(pre, reference, r)) {
            for (std::size_t k = 0; k < i; ++k) {
                double threshold;
                if (!drop[k] && r.threshold_at(range - targets[k].echo_range, threshold) &&
                    threshold > static_cast<double>(targets[k].amplitude))
                    drop[k] = true;
            }
        }
        if (row::find(post, reference, r)) {
            for (std::size_t k = i + 1; k < count; ++k) {
                double threshold;
                if (!drop[k] && r.threshold_at(targets[k].echo_range - range, threshold) &&
                    threshold > static_cast<double>(targets[k].amplitude))
                    drop[k] = true;
            }
        }
    }
}

} // namespace scanlib
