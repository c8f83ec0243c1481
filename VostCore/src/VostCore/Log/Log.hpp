#pragma once

#include "VostCore/Threads/Mutex.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Where finished log lines go. Sinks belong to the owner of the Log; they are
// called on the logging thread with the Log's lock held.
class LogSink {
public:
    virtual ~LogSink() = default;
    // One finished line, NUL-terminated, ending with "\n" when the line was ended
    // with a newline.
    virtual void write(const char* line) = 0;
    virtual void levelChanged(int level) = 0;
};

// Assembles one line at a time and hands each finished line to its sinks. A line
// is written as beginLine(level), any number of << or append, endLine(newline), on
// one thread; the lock is held from beginLine to endLine, so lines of different
// threads never interleave. A level lasts for one line.
//
// Host and library share this class, and the host configures its Log through the
// fields directly. The fields from line_count to line_pos are the state of the line
// being written: only the line operations touch them, under the lock.
class Log {
public:
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void beginLine(int level);
    Log& operator<<(const char* text);
    void append(const char* text, std::size_t n);
    void endLine(bool newline);
    void setLevel(int level);
    void removeSink(LogSink* sink);

    // Ends this thread's open line without handing it to the sinks and frees the
    // lock: for code that leaves a line by an exception. Exceptions of the sinks
    // while they are told the level is back to 0 are dropped here.
    void abandonLine() noexcept;

    std::ofstream file; // never opened here; flushed after every line
    std::string extra_text;
    LogSink* owned_sink = nullptr;
    std::vector<LogSink*> sinks; // not owned; told in this order
    std::map<LogSink*, std::uint64_t> sink_index;
    std::uint32_t extra_word = 0;
    std::uint32_t line_count = 0; // lines handed to the sinks
    Mutex mutex;
    bool discard_line = false;
    bool show_counter = false;
    bool show_time = true;
    bool show_level = true;
    std::string time_text;
    std::string prefix; // after the line header
    std::string suffix; // at the end of each line, before the newline
    bool at_line_start = true;
    std::int32_t level = 0;
    // append discards its text while drop_from > drop_to.
    std::uint32_t drop_from = 0;
    std::uint32_t drop_to = 0xFFFFFFFF;
    char level_char = '0';
    std::string line; // grows, never shrinks
    std::size_t line_pos = 0;
    std::int32_t extra_setting = 1;

private:
    void appendText(const char* text, std::size_t n);
    void writeHeader();

    // at_line_start as the open line found it: an abandoned piece must not cost the
    // next line its header, nor give a continued line a second one.
    bool piece_starts_line = true;
};

// Keeps one line of a Log open for a scope: begins it on construction, end() hands
// it to the sinks. A line still open when the scope is left (an exception while a
// value for the line was being produced) is abandoned, so its lock is released.
//     LogLine line(*logInstance, 1);
//     line << "Error: " << describe(error);
//     line.end();
class LogLine {
public:
    LogLine(Log& log, int level);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    LogLine& operator<<(const char* text);
    void end(bool newline = true);

private:
    Log* log_; // null once the line is ended, by end() or by the Log itself
};

// The library's own Log: it has no sinks, so its lines go nowhere.
extern Log defaultLog;
// The Log that receives all output; not owning. Designates defaultLog until the
// host installs its own.
extern Log* logInstance;
