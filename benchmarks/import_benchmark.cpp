// Throughput of the whole import path below the plug-in's exports: a scan file
// read, framed, dispatched and turned into targets by the point-cloud engine.

#include "input/connection.hpp"
#include "pointcloud/pointcloud.hpp"
#include "input/rxpmarker.hpp"
#include "open/create_connection.hpp"
#include "sample_scan.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>

namespace {

// Counts every target the engine reports, whatever its kind, so the timing covers decoding and
// target building without storing any point.
class counting_cloud : public scanlib::pointcloud {
public:
    counting_cloud() : scanlib::pointcloud(false) {}
    void on_target(scanlib::echo_kind) override { ++targets; }
    std::uint64_t targets = 0;
};

void import_file(benchmark::State& state)
{
    // Written once, on the first call and before the timed loop: 1000 lines of 1000 shots.
    static const auto path = [] {
        auto p = std::filesystem::temp_directory_path() / "vost_import_benchmark.rxp";
        sample_scan::write(p, {.lines = 1000, .shots_per_line = 1000});
        return p;
    }();
    const auto bytes = std::filesystem::file_size(path);
    std::uint64_t targets = 0;
    for (auto _ : state) {
        auto connection = scanlib::create_rconnection("file:" + path.string(), "", "");
        scanlib::decoder_rxpmarker decoder(connection, 1024, 340, true);
        counting_cloud cloud;
        scanlib::basic_buffer block;
        do {
            decoder.get(block);
            // A get that yields no words is not dispatched.
            if (block.begin != block.end)
                cloud.dispatch(block.begin, block.end);
        } while (!decoder.at_end);
        // Summed over all iterations, so the rate counter divides total targets by total elapsed
        // time.
        targets += cloud.targets;
    }
    // Each iteration counts the whole file's size, so throughput is in file bytes read.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["targets/s"] =
        benchmark::Counter(static_cast<double>(targets), benchmark::Counter::kIsRate);
}
BENCHMARK(import_file)->Unit(benchmark::kMillisecond);

} // namespace
