// The same scan imported two ways must give the same points. The fast way is
// the plug-in's import as readRxp runs it: the counting pass and the import
// pass over a scan file, whose consumers take shots and echoes past the
// general dispatch and skip the work they do not read. The general way is a
// consumer of the engine that none of that applies to: not final, so every
// packet goes through dispatch, with the engine's work for beams, later
// targets and shot times all left on, reading the bytes from memory in reads
// of varied size through a small decoder ring (see fuzz_support::ways_input).
// It keeps the first (or only) target of every shot, as the plug-in does, and
// the plug-in's value of its reflectance. Both ways must fail with the same
// error, or give the same points to the last bit, positions and values alike.
// A fault in the fast way that both passes share shows here, where the
// `passes` target, which compares the two passes, cannot see it.

#include "VostRxp/Import.hpp"
#include "fuzz_support.hpp"
#include "memory_rconnection.hpp"

#include "input/rxpmarker.hpp"
#include "packets/views.hpp"
#include "pointcloud/pointcloud.hpp"

#include <Eigen/Core>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace scanlib;

// The engine as a plain consumer: every switch as the engine sets it, nothing
// declared that would let a way skip work.
class general_way : public pointcloud {
public:
    // Counter time, as the plug-in's passes take it.
    general_way() : pointcloud(false) {}

    void on_target(echo_kind kind) override
    {
        if (kind != echo_kind::single && kind != echo_kind::first)
            return;
        const target& t = targets[target_count - 1];
        kept.push_back(t);
        // With the bounds in force when the target is reported.
        values.push_back((t.reflectance - value_min) / (value_max - value_min));
    }
    void on_extents(const packet_view_t<catalogue_index::extents>& view) override
    {
        value_min = view.reflectance_min();
        value_max = view.reflectance_max();
    }
    void on_extents_1(const packet_view_t<catalogue_index::extents_1>& view) override
    {
        value_min = view.reflectance_min();
        value_max = view.reflectance_max();
    }

    std::vector<target> kept;
    std::vector<float> values;

private:
    float value_min = 0.0f;
    float value_max = 1.0f;
};
// The common packets' way (pointcloud::deliver_common) takes final consumers only.
static_assert(!std::is_final_v<general_way>);

struct fast_result {
    fuzz_support::outcome outcome;
    Eigen::MatrixXd points;
    Eigen::VectorXf values;
};

fast_result import_fast(const fuzz_support::ways_input& input)
{
    const std::filesystem::path scan = fuzz_support::scratch_folder() / "scan.rxp";
    fuzz_support::write_file(scan, input.scan);
    fast_result result;
    try {
        Eigen::MatrixXd pose;
        // No points: false, and the records stay empty.
        VostRxp::importPoints(scan.string(), result.points, result.values, pose);
        result.outcome.points = static_cast<std::uint64_t>(result.points.cols());
    } catch (const std::exception& e) {
        result.outcome.error = e.what();
    }
    return result;
}

fuzz_support::outcome import_generally(const fuzz_support::ways_input& input, general_way& way)
{
    fuzz_support::outcome result;
    try {
        auto connection = std::make_shared<test_support::memory_rconnection>(
            std::vector<char>(input.scan.begin(), input.scan.end()), input.chunks);
        decoder_rxpmarker decoder(connection, input.decoder_size, input.decoder_headroom, true);
        // The overload for any consumer: every packet through its dispatch.
        VostRxp::dispatchAll(decoder, static_cast<basic_packets&>(way));
        result.points = way.kept.size();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

template <class T>
std::string with_bits(T value)
{
    using bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (0x%llx)", static_cast<double>(value),
                  static_cast<unsigned long long>(std::bit_cast<bits>(value)));
    return text;
}

// Both ways' points, compared to the bit: the fast way's doubles are the
// engine's floats as the host receives them.
void compare_points(const fast_result& fast, const general_way& general)
{
    const char* const coordinates[] = {"x", "y", "z"};
    for (std::size_t i = 0; i < general.kept.size(); ++i) {
        const target& t = general.kept[i];
        const auto column = static_cast<Eigen::Index>(i);
        const double expected[] = {t.x, t.y, t.z};
        const std::string point = "point " + std::to_string(i) + " of " +
                                  std::to_string(general.kept.size()) + ": ";
        for (Eigen::Index row = 0; row < 3; ++row) {
            const double got = fast.points(row, column);
            if (std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(expected[row]))
                fuzz_support::wrong_result(point + coordinates[row] + " " + with_bits(got) +
                                           " the fast way, " + with_bits(expected[row]) +
                                           " the general way");
        }
        const float value = fast.values[column];
        if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(general.values[i]))
            fuzz_support::wrong_result(point + "value " + with_bits(value) + " the fast way, " +
                                       with_bits(general.values[i]) + " the general way");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const fuzz_support::ways_input input = fuzz_support::split_ways_input(data, size);
    const fast_result fast = import_fast(input);
    general_way general;
    const fuzz_support::outcome generally = import_generally(input, general);
    // The plug-in's own failures have no cause here but a fault: the file
    // does not change between its passes, so they cannot count and store
    // different points, and a scan of at most max_len bytes has far too few
    // shots for its records to exhaust memory. Every other error is the
    // decoder's or the engine's, which both ways run alike.
    if (fast.outcome.points != generally.points || fast.outcome.error != generally.error)
        fuzz_support::wrong_result("the fast way: " + fuzz_support::describe(fast.outcome) +
                                   "; the general way: " + fuzz_support::describe(generally));
    if (generally.points)
        compare_points(fast, general);
    return 0;
}
