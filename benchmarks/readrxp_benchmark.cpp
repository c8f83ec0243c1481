// What a user of the plug-in experiences: readRxp through the shared library,
// loaded at run time as a host loads it, on a large generated scan (mirror
// wheel, one-word headers, one to three echoes per shot, line stops).
//
//     readrxp_benchmark [--shots N] [--runs R] [--plugin PATH] [--keep]
//
// Every import runs in a child process of its own, so that its peak resident
// memory (from wait4) is not masked by an earlier run; a child that imports an
// empty scan gives the baseline a host needs for the import machinery alone.
// The raw read of the same file (1 MiB read() calls into one buffer, page cache
// warm) is timed in this process between the imports. A digest of the points and
// values shows that an import still returns the same records bit for bit.

#include "VostRxp/Exports.hpp"

#include "sample_scan.hpp"

#include <Eigen/Core>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

struct options {
    std::uint64_t shots = 2'000'000;
    int runs = 5;
    std::string plugin = VOSTRXP_PLUGIN;
    bool keep = false;
};

// What a child reports back through its pipe.
struct child_report {
    double seconds = 0;
    std::int64_t points = 0;
    std::uint64_t digest = 0;
    int imported = 0;
};

struct run_result {
    child_report report;
    long peak_kib = 0;
    double cpu_seconds = 0; // user and system time of the whole child
};

// Digests of the records of the generated scans as imported before the import
// path was optimised: any change of a point or value shows here.
struct known_digest {
    std::uint64_t shots;
    std::uint64_t digest;
};
constexpr known_digest known_digests[] = {
    {200'000, 0xb6d4e649e33b5a28u},
    {2'000'000, 0x96991c7712257505u},
    {10'000'000, 0x83a2ce172b11eaf7u},
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "readrxp_benchmark: %s\n", what.c_str());
    std::exit(1);
}

// FNV-1a over the bytes of the records.
std::uint64_t digest_of(const void* data, std::size_t bytes, std::uint64_t h)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 0x100000001b3u;
    }
    return h;
}

double raw_read_seconds(const std::filesystem::path& file)
{
    static std::vector<char> buffer(1 << 20);
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        fail("cannot open " + file.string());
    const auto start = clock_type::now();
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0)
            fail("read failed");
        if (got == 0)
            break;
        total += static_cast<std::uint64_t>(got);
    }
    const std::chrono::duration<double> took = clock_type::now() - start;
    ::close(fd);
    if (total != std::filesystem::file_size(file))
        fail("short read");
    return took.count();
}

// Loads the plug-in and imports `file` in a child process.
run_result import_in_child(const std::string& plugin, const std::filesystem::path& file)
{
    int fds[2];
    if (::pipe(fds) != 0)
        fail("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            _exit(3);
        auto* read_rxp = reinterpret_cast<decltype(&readRxp)>(dlsym(library, "readRxp"));
        if (!read_rxp)
            _exit(3);
        Eigen::MatrixXd points, pose;
        Eigen::VectorXf values;
        const std::string path = file.string();
        const auto start = clock_type::now();
        const bool imported = read_rxp(path, nullptr, points, nullptr, values, pose);
        const std::chrono::duration<double> took = clock_type::now() - start;
        child_report report;
        report.seconds = took.count();
        report.imported = imported ? 1 : 0;
        report.points = points.cols();
        std::uint64_t h = 0xcbf29ce484222325u;
        h = digest_of(points.data(), static_cast<std::size_t>(points.size()) * sizeof(double), h);
        h = digest_of(values.data(), static_cast<std::size_t>(values.size()) * sizeof(float), h);
        report.digest = h;
        if (::write(fds[1], &report, sizeof report) != static_cast<ssize_t>(sizeof report))
            _exit(4);
        _exit(0);
    }
    ::close(fds[1]);
    run_result result;
    if (::read(fds[0], &result.report, sizeof result.report) !=
        static_cast<ssize_t>(sizeof result.report))
        fail("the importing child reported nothing");
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the importing child failed");
    result.peak_kib = usage.ru_maxrss;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

options parse(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--shots" && has_value)
            o.shots = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--runs" && has_value)
            o.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--plugin" && has_value)
            o.plugin = argv[++i];
        else if (arg == "--keep")
            o.keep = true;
        else
            fail("usage: readrxp_benchmark [--shots N] [--runs R] [--plugin PATH] [--keep]");
    }
    if (o.shots < 1000)
        fail("--shots must be at least 1000");
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const options o = parse(argc, argv);
    const auto folder = std::filesystem::temp_directory_path();
    const auto file = folder / ("vost_readrxp_benchmark_" + std::to_string(o.shots) + ".rxp");
    const auto empty = folder / "vost_readrxp_benchmark_empty.rxp";

    // Lines of 1000 shots; the sample's shots have 1, 2, 3 echoes in turn.
    const sample_scan::layout shape{.lines = static_cast<unsigned>(o.shots / 1000),
                                    .shots_per_line = 1000};
    // --keep leaves the scan for the next run, which then skips writing it.
    if (!o.keep || !std::filesystem::exists(file))
        sample_scan::write(file, shape);
    sample_scan::write(empty, {.lines = 0, .shots_per_line = 0});
    const double megabytes = static_cast<double>(std::filesystem::file_size(file)) / 1e6;

    const run_result baseline = import_in_child(o.plugin, empty);
    if (baseline.report.imported)
        fail("the empty scan gave points");

    raw_read_seconds(file); // the page cache is warm from here on
    std::vector<double> raw, import, cpu;
    std::vector<long> peaks;
    child_report first{};
    for (int r = 0; r < o.runs; ++r) {
        // Raw reads on both sides of each import, so both see the same load.
        for (int k = 0; k < 4; ++k)
            raw.push_back(raw_read_seconds(file));
        const run_result run = import_in_child(o.plugin, file);
        for (int k = 0; k < 4; ++k)
            raw.push_back(raw_read_seconds(file));
        if (!run.report.imported)
            fail("the scan gave no points");
        if (r == 0)
            first = run.report;
        else if (run.report.digest != first.digest || run.report.points != first.points)
            fail("two imports of one scan differ");
        import.push_back(run.report.seconds);
        cpu.push_back(run.cpu_seconds);
        peaks.push_back(run.peak_kib);
    }
    const double raw_s = median(raw);
    const double import_s = median(import);
    const double points = static_cast<double>(first.points);
    const double peak = static_cast<double>(*std::max_element(peaks.begin(), peaks.end())) * 1024;
    const double empty_peak = static_cast<double>(baseline.peak_kib) * 1024;
    const double records = points * (3 * sizeof(double) + sizeof(float));
    constexpr double mib = 1024 * 1024;

    std::printf("scan            %" PRIu64 " shots, %.1f MB, %" PRId64 " points, digest %016" PRIx64
                "\n",
                o.shots, megabytes, first.points, first.digest);
    std::printf("raw read        %8.2f ms (median of %zu)\n", raw_s * 1e3, raw.size());
    std::printf("readRxp         %8.2f ms (median of %zu), %.1f x raw read\n", import_s * 1e3,
                import.size(), import_s / raw_s);
    // On a shared host the medians move with the neighbours' load; the fastest
    // runs show what the code itself costs.
    const double raw_best = *std::min_element(raw.begin(), raw.end());
    const double import_best = *std::min_element(import.begin(), import.end());
    std::printf("fastest         %8.2f ms readRxp, %.2f ms raw read: %.1f x\n", import_best * 1e3,
                raw_best * 1e3, import_best / raw_best);
    std::printf("child CPU time  %8.2f ms (median; loading the plug-in included)\n",
                median(cpu) * 1e3);
    std::printf("throughput      %8.2f M points/s, %.1f MB/s\n", points / import_s / 1e6,
                megabytes / import_s);
    std::printf("records         %8.1f MiB (3 doubles and 1 float per point)\n", records / mib);
    std::printf("peak resident   %8.1f MiB, empty import %.1f MiB: %.2f x records above the "
                "empty import\n",
                peak / mib, empty_peak / mib, (peak - empty_peak) / records);
    int status = 0;
    for (const known_digest& known : known_digests)
        if (known.shots == o.shots) {
            const bool same = known.digest == first.digest;
            std::printf("records         %s the records imported before the optimisations\n",
                        same ? "bit-identical to" : "DIFFER from");
            status = same ? 0 : 1;
        }
    if (!o.keep)
        std::filesystem::remove(file);
    std::filesystem::remove(empty);
    return status;
}
