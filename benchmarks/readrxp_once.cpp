// One readRxp of a generated scan through the built plug-in, loaded at run time
// as a host loads it; for counting instructions under callgrind
// (scripts/instructions.sh), where a timed benchmark would only add noise.
//
//     readrxp_once FILE [--write SHOTS] [--plugin PATH]
//
// --write first writes the benchmark scan of SHOTS shots (a multiple of 1000) to
// FILE, the scan readrxp_benchmark imports.

#include "VostRxp/Exports.hpp"

#include "sample_scan.hpp"

#include <Eigen/Core>
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: readrxp_once FILE [--write SHOTS] [--plugin PATH]\n");
        return 2;
    }
    const std::string file = argv[1];
    std::string plugin = VOSTRXP_PLUGIN;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--write") {
            const unsigned long long shots = std::strtoull(argv[i + 1], nullptr, 10);
            sample_scan::write(file, {.lines = static_cast<unsigned>(shots / 1000),
                                      .shots_per_line = 1000});
        } else if (arg == "--plugin") {
            plugin = argv[i + 1];
        }
    }
    void* library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "readrxp_once: %s\n", dlerror());
        return 1;
    }
    auto* read_rxp = reinterpret_cast<decltype(&readRxp)>(dlsym(library, "readRxp"));
    if (!read_rxp)
        return 1;
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    const bool imported = read_rxp(file, nullptr, points, nullptr, values, pose);
    // The digest readrxp_benchmark prints: FNV-1a over the points, then the values.
    std::uint64_t h = 0xcbf29ce484222325u;
    const auto add = [&h](const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            h ^= p[i];
            h *= 0x100000001b3u;
        }
    };
    add(points.data(), static_cast<std::size_t>(points.size()) * sizeof(double));
    add(values.data(), static_cast<std::size_t>(values.size()) * sizeof(float));
    std::printf("imported %s: %lld points, digest %016llx\n", imported ? "yes" : "no",
                static_cast<long long>(points.cols()), static_cast<unsigned long long>(h));
    return imported ? 0 : 1;
}
