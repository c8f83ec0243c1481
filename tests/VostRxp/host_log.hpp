#pragma once

// A host's Log for the tests of the exports: it keeps the lines the plug-in writes.

#include "VostRxp/Exports.hpp"

#include "VostCore/Log/Log.hpp"

#include <string>
#include <vector>

namespace host_log {

// Keeps the lines a Log hands it.
class LineSink : public LogSink {
public:
    void write(const char* line) override { lines.emplace_back(line); }
    void levelChanged(int) override {}
    std::vector<std::string> lines;
};

// Installs a Log with a recording sink for one test, and restores the default.
class HostLog {
public:
    HostLog()
    {
        log.sinks.push_back(&sink);
        log.show_time = false;
        setLogInstance(&log);
    }
    ~HostLog() { setLogInstance(nullptr); }
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;
    Log log;
    LineSink sink;
};

} // namespace host_log
