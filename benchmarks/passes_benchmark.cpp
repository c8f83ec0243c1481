// Where readRxp's time goes, pass by pass, on a scan shaped as readrxp_benchmark
// writes it (2,000,000 mirror-wheel shots): a raw read of the file, the counting
// pass alone, and the whole import (both passes and the transfer); the import
// pass is the difference. All three run in one process on one file, and with
// --benchmark_enable_random_interleaving=true their repetitions interleave, so
// their times compare directly on a shared host.

#include "VostRxp/Import.hpp"

#include "sample_scan.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <Eigen/Core>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

const std::filesystem::path& scan_file()
{
    static const auto path = [] {
        auto p = std::filesystem::temp_directory_path() / "vost_passes_benchmark.rxp";
        sample_scan::write(p, {.lines = 2000, .shots_per_line = 1000});
        return p;
    }();
    return path;
}

// Written before the first benchmark starts, so no timing includes it.
[[maybe_unused]] const std::filesystem::path& written_before_the_runs = scan_file();

// The host is shared: the fastest repetition is the one least disturbed by
// other work.
double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

// As readrxp_benchmark reads it: 1 MiB read() calls into one buffer.
void raw_read(benchmark::State& state)
{
    std::vector<char> buffer(std::size_t{1} << 20);
    for (auto _ : state) {
        const int fd = ::open(scan_file().c_str(), O_RDONLY);
        if (fd < 0)
            throw std::runtime_error("cannot open the scan");
        while (::read(fd, buffer.data(), buffer.size()) > 0)
            benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
    }
}

void count_pass(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(VostRxp::countPoints(scan_file().string()));
}

void import_points(benchmark::State& state)
{
    for (auto _ : state) {
        Eigen::MatrixXd points, pose;
        Eigen::VectorXf values;
        if (!VostRxp::importPoints(scan_file().string(), points, values, pose))
            throw std::runtime_error("the scan gave no points");
        benchmark::DoNotOptimize(points.data());
    }
}

#define PASS_BENCHMARK(name)                                                                   \
    BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(9)->ComputeStatistics(         \
        "min", fastest)

PASS_BENCHMARK(raw_read);
PASS_BENCHMARK(count_pass);
PASS_BENCHMARK(import_points);

} // namespace
