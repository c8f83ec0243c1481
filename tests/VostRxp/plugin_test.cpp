// The built shared library as a host loads it.

#include "VostRxp/Exports.hpp"

#include "VostCore/Log/Log.hpp"

#include "plugin_library.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Plugin, ExportsTheFourFunctionsAndNothingElse)
{
    const plugin_library library(VOSTRXP_PLUGIN);
    auto* num_of_scans = library.function<decltype(numOfScansRxp)>("numOfScansRxp");
    auto* read_rxp = library.function<decltype(readRxp)>("readRxp");
    auto* set_log = library.function<decltype(setLogInstance)>("setLogInstance");
    auto* plugin_version = library.function<decltype(version)>("version");
    ASSERT_TRUE(num_of_scans && read_rxp && set_log && plugin_version);
    // The plug-in's own copies of the libraries stay hidden from its host.
    EXPECT_EQ(library.symbol("logInstance"), nullptr);
    EXPECT_EQ(library.symbol("defaultLog"), nullptr);
    EXPECT_EQ(library.symbol("_ZN7VostRxp11countPointsERKNSt7__cxx1112basic_stringIcSt11char_"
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
}
