// A host of the installed plug-in: loads it, hands it a Log that prints to
// stdout, imports the scan named on the command line and prints the point count.
//
//     host <scan file>

#include "VostCore/Log/Log.hpp"
#include "VostRxp/Exports.hpp"

#include <Eigen/Core>

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

class StdoutSink : public LogSink {
public:
    void write(const char* line) override { std::fputs(line, stdout); }
    void levelChanged(int) override {}
};

// The declarations of the exports lend their types to what the library holds.
template <class Function>
Function* resolve(void* library, const char* name)
{
#if defined(_WIN32)
    auto* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    void* address = dlsym(library, name);
#endif
    if (!address)
        std::printf("host: %s not exported\n", name);
    return reinterpret_cast<Function*>(address);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: host <scan file>\n", stderr);
        return 2;
    }
#if defined(_WIN32)
    void* library = LoadLibraryA(VOSTRXP_PLUGIN);
#else
    void* library = dlopen(VOSTRXP_PLUGIN, RTLD_NOW | RTLD_LOCAL);
#endif
    if (!library) {
        std::printf("host: cannot load %s\n", VOSTRXP_PLUGIN);
        return 1;
    }
    auto* read_rxp = resolve<decltype(readRxp)>(library, "readRxp");
    auto* set_log_instance = resolve<decltype(setLogInstance)>(library, "setLogInstance");
    if (!read_rxp || !set_log_instance)
        return 1;

    StdoutSink sink;
    Log log;
    log.sinks.push_back(&sink);
    set_log_instance(&log);
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    const bool imported = read_rxp(argv[1], nullptr, points, nullptr, values, pose);
    set_log_instance(nullptr);
    if (!imported) {
        std::puts("nothing imported");
        return 1;
    }
    std::printf("%lld points imported\n", static_cast<long long>(points.cols()));
    return 0;
}
