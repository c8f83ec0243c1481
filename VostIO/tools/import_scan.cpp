// A host of the plug-in: loads the shared library at run time, installs a Log
// that prints to stdout, imports one scan and prints what came back.
//
//     import_scan [--all] <plug-in library> <scan file>
//
// With --all, stdout holds every point and nothing else, one "x y z value" line
// each (ASCII XYZ, as point-cloud viewers read it); the log and the summary go to
// stderr. Exit status 1 when nothing was imported: the log says why, or the
// program says that the scan holds no point.

#include "VostRxp/Exports.hpp"

#include "VostCore/Log/Log.hpp"

#include "plugin_library.hpp"
#include "xyz_lines.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace {

class StreamSink : public LogSink {
public:
    explicit StreamSink(std::FILE* stream) : stream_(stream) {}
    void write(const char* line) override
    {
        std::fputs(line, stream_);
        if (std::strstr(line, "[VostRxp] Error occured: "))
            failure_logged = true;
    }
    void levelChanged(int) override {}

    // readRxp returns false for a failure, which it logs, and for a scan without
    // a point, which it does not.
    bool failure_logged = false;

private:
    std::FILE* stream_;
};


// Resolves one export with the type of its declaration; the host does not link
// the plug-in, so the declarations only lend their types.
template <class Function>
Function* resolve(const plugin_library& library, const char* name)
{
    Function* function = library.function<Function>(name);
    if (!function) {
        std::cerr << "import_scan: " << name << " not exported\n";
        std::exit(1);
    }
    return function;
}

} // namespace

int main(int argc, char** argv)
{
    // A first argument that starts with "-" is an option, and --all the only one.
    const std::string_view first = argc > 1 ? argv[1] : "";
    const bool all = first == "--all";
    if (argc != (all ? 4 : 3) || (!all && first.starts_with('-'))) {
        std::cerr << "usage: import_scan [--all] <plug-in library> <scan file>\n";
        return 2;
    }
    const char* const plugin = argv[argc - 2];
    const char* const scan = argv[argc - 1];
    std::unique_ptr<plugin_library> library;
    try {
        library = std::make_unique<plugin_library>(plugin);
    } catch (const std::exception& e) {
        std::cerr << "import_scan: " << e.what() << '\n';
        return 1;
    }
    auto* num_of_scans = resolve<decltype(numOfScansRxp)>(*library, "numOfScansRxp");
    auto* read_rxp = resolve<decltype(readRxp)>(*library, "readRxp");
    auto* set_log_instance = resolve<decltype(setLogInstance)>(*library, "setLogInstance");
    auto* plugin_version = resolve<decltype(version)>(*library, "version");

    std::ostream& report = all ? std::cerr : std::cout;
    StreamSink sink(all ? stderr : stdout);
    Log log;
    log.sinks.push_back(&sink);
    set_log_instance(&log);

    report << "plug-in version " << plugin_version(nullptr) << ", " << num_of_scans(nullptr)
           << " scan in " << scan << '\n';

    Eigen::MatrixXd points;
    Eigen::VectorXf values;
    Eigen::MatrixXd pose;
    const bool imported = read_rxp(scan, nullptr, points, nullptr, values, pose);
    set_log_instance(nullptr);
    if (!imported) {
        report << (sink.failure_logged ? "nothing imported\n" : "the scan holds no point\n");
        return 1;
    }
    if (all) {
        write_xyz_lines(stdout, points, values);
        std::cerr << points.cols() << " points\n";
        return 0;
    }

    const Eigen::IOFormat row(Eigen::FullPrecision, Eigen::DontAlignCols, ", ", ", ", "", "",
                              "(", ")");
    std::cout << points.cols() << " points\n";
    const Eigen::Index shown = std::min<Eigen::Index>(points.cols(), 5);
    for (Eigen::Index i = 0; i < shown; ++i)
        std::cout << "  point " << i << ": " << points.col(i).transpose().format(row)
                  << "  value " << values[i] << '\n';
    std::cout << "values from " << values.minCoeff() << " to " << values.maxCoeff() << '\n';
    std::cout << "pose:\n" << pose << '\n';
    return 0;
}
