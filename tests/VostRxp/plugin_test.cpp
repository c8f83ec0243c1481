// The built shared library as a host loads it.

#include "VostRxp/Exports.hpp"

#include "VostCore/Log/Log.hpp"

#include "temp_folder.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Plugin, ExportsTheFourFunctionsAndNothingElse)
{
    void* library = dlopen(VOSTRXP_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* num_of_scans = reinterpret_cast<decltype(&numOfScansRxp)>(dlsym(library, "numOfScansRxp"));
    auto* read_rxp = reinterpret_cast<decltype(&readRxp)>(dlsym(library, "readRxp"));
    auto* set_log = reinterpret_cast<decltype(&setLogInstance)>(dlsym(library, "setLogInstance"));
    auto* plugin_version = reinterpret_cast<decltype(&version)>(dlsym(library, "version"));
    ASSERT_TRUE(num_of_scans && read_rxp && set_log && plugin_version);
    // The plug-in's own copies of the libraries stay hidden from its host.
    EXPECT_EQ(dlsym(library, "logInstance"), nullptr);
    EXPECT_EQ(dlsym(library, "defaultLog"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN7VostRxp11countPointsERKNSt7__cxx1112basic_stringIcSt11char_"
                             "traitsIcESaIcEEE"),
              nullptr);

    EXPECT_EQ(num_of_scans(nullptr), 1);
    EXPECT_EQ(plugin_version(nullptr), 8000);

    // The plug-in writes to the host's Log object.
    struct Lines : LogSink {
        void write(const char* line) override { lines.emplace_back(line); }
        void levelChanged(int) override {}
        std::vector<std::string> lines;
    } sink;
    Log log;
    log.sinks.push_back(&sink);
    set_log(&log);
    test_support::temp_folder folder;
    Eigen::MatrixXd points, pose;
    Eigen::VectorXf values;
    EXPECT_FALSE(read_rxp(folder.file("missing.rxp"), nullptr, points, nullptr, values, pose));
    set_log(nullptr);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_NE(sink.lines[0].find("[VostRxp] Error occured: Could not open"), std::string::npos);
    dlclose(library);
}
