// A host of the plug-in: loads the shared library at run time, installs a Log
// that prints to stdout, imports one scan and prints what came back.
//
//     import_scan <plug-in library> <scan file>

#include "VostRxp/Exports.hpp"

#include "VostCore/Log/Log.hpp"

#include "plugin_library.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace {

class StdoutSink : public LogSink {
public:
    void write(const char* line) override { std::fputs(line, stdout); }
    void levelChanged(int) override {}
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
    if (argc != 3) {
        std::cerr << "usage: import_scan <plug-in library> <scan file>\n";
        return 2;
    }
    std::unique_ptr<plugin_library> library;
    try {
        library = std::make_unique<plugin_library>(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "import_scan: " << e.what() << '\n';
        return 1;
    }
    auto* num_of_scans = resolve<decltype(numOfScansRxp)>(*library, "numOfScansRxp");
    auto* read_rxp = resolve<decltype(readRxp)>(*library, "readRxp");
    auto* set_log_instance = resolve<decltype(setLogInstance)>(*library, "setLogInstance");
    auto* plugin_version = resolve<decltype(version)>(*library, "version");

    StdoutSink sink;
    Log log;
    log.sinks.push_back(&sink);
    set_log_instance(&log);

    std::cout << "plug-in version " << plugin_version(nullptr) << ", "
              << num_of_scans(nullptr) << " scan in " << argv[2] << '\n';

    Eigen::MatrixXd points;
    Eigen::VectorXf values;
    Eigen::MatrixXd pose;
    const bool imported = read_rxp(argv[2], nullptr, points, nullptr, values, pose);
    set_log_instance(nullptr);
    if (!imported) {
        std::cout << "nothing imported\n";
        return 1;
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
