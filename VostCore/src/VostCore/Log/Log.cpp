/*
 * Builds log lines in a growing buffer under the Log's lock and passes each finished one to every
 * sink in order. beginLine takes the lock, sets the level and, only when the previous line ended
 * with a newline, writes the header: level, time, counter and prefix. Appends copy text into the
 * buffer. endLine adds the suffix, tells the sinks, resets the level to 0 and releases the lock.
 * Any failure in between goes through abandonLine; LogLine wraps the same sequence for one scope.
 */
#include "VostCore/Log/Log.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

Log defaultLog;
Log* logInstance = &defaultLog;

namespace {
// Only a starting size: appendText grows the buffer to twice plus one, so 4096 becomes 8193.
constexpr std::size_t initialLineSize = 4096;
constexpr std::size_t timeTextSize = 256;

// Every sink is told, even when one of them throws; the first exception is
// returned for the caller to raise once the Log is in order again.
template <class Call>
std::exception_ptr tellSinks(const std::vector<LogSink*>& sinks, Call call) noexcept
{
    std::exception_ptr failure;
    for (LogSink* sink : sinks) {
        try {
            call(*sink);
        } catch (...) {
            // Only the first exception is kept; later ones from other sinks are dropped.
            if (!failure)
                failure = std::current_exception();
        }
    }
    return failure;
}

std::exception_ptr resetLevel(Log& log) noexcept
{
    // Already at 0, so the sinks are not told again.
    if (log.level == 0)
        return nullptr;
    log.level = 0;
    log.level_char = '0';
    return tellSinks(log.sinks, [](LogSink& sink) { sink.levelChanged(0); });
}

bool localTime(std::time_t when, std::tm& local)
{
#if defined(_WIN32)
    return localtime_s(&local, &when) == 0;
#else
    return localtime_r(&when, &local) != nullptr;
#endif
}

void rethrowIfSet(const std::exception_ptr& failure)
{
    if (failure)
        std::rethrow_exception(failure);
}
} // namespace

Log::Log()
    : time_text(timeTextSize, '\0')
    , line(initialLineSize, '\0')
{
}

Log::~Log()
{
    // Taken out of sinks before it is deleted, so no later line reaches a deleted sink.
    if (owned_sink) {
        removeSink(owned_sink);
        delete owned_sink;
        owned_sink = nullptr;
    }
    file.close();
}

void Log::beginLine(int newLevel)
{
    // Held until endLine or abandonLine; every failure path below releases it through abandonLine.
    mutex.lock();
    discard_line = false;
    piece_starts_line = at_line_start;
    try {
        setLevel(newLevel);
        writeHeader();
    } catch (...) {
        abandonLine();
        throw;
    }
}

void Log::writeHeader()
{
    std::size_t time_length = 0;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the conversion fails, time_length stays 0 and the time column is only its trailing space.
    if (localTime(now, local))
        time_length = std::strftime(time_text.data(), time_text.size(), "[%H:%M:%S]", &local);

    // After endLine(false), the next piece continues the same visible line and gets no header.
    if (at_line_start) {
        line_pos = 0;
        if (show_level) {
            const char level_text[] = {'[', level_char, ']'};
            appendText(level_text, sizeof level_text);
        }
        if (show_time) {
            appendText(time_text.data(), time_length);
            appendText(" ", 1);
        }
        if (show_counter) {
            const std::string counter = std::to_string(line_count);
            appendText(counter.data(), counter.size());
            appendText(" ", 1);
        }
        appendText(prefix.data(), prefix.size());
    }
    at_line_start = false;
}

Log& Log::operator<<(const char* text)
{
    append(text, std::strlen(text));
    return *this;
}

void Log::append(const char* text, std::size_t n)
{
    try {
        appendText(text, n);
    } catch (...) {
        abandonLine();
        throw;
    }
}

void Log::appendText(const char* text, std::size_t n)
{
    // With the defaults 0 and 0xFFFFFFFF nothing is dropped.
    if (drop_from > drop_to)
        return;
    // Keeps at least one character free after the text for the newline.
    while (line.size() - line_pos <= n)
        line.resize(2 * line.size() + 1);
    // Example: size 4096, line_pos 4000, n 200 leaves 96 free, which is at most 200, so the buffer
    // becomes 8193 before this copy.
    std::copy_n(text, n, line.begin() + line_pos);
    line_pos += n;
}

void Log::endLine(bool newline)
{
    if (discard_line) {
        const std::exception_ptr failure = resetLevel(*this);
        mutex.unlock();
        rethrowIfSet(failure);
        return;
    }
    try {
        appendText(suffix.data(), suffix.size());
    } catch (...) {
        abandonLine();
        throw;
    }
    at_line_start = newline;
    // Uses the character appendText keeps free, so this write stays inside the string.
    if (newline)
        line[line_pos++] = '\n';
    // With the line filling the buffer, the string's own terminator ends it.
    if (line_pos < line.size())
        line[line_pos] = '\0';

    // Sinks read up to the first NUL, which is the terminator written just above.
    const std::exception_ptr write_failure =
        tellSinks(sinks, [this](LogSink& sink) { sink.write(line.c_str()); });
    ++line_count;
    line_pos = 0;
    file.flush();
    const std::exception_ptr level_failure = resetLevel(*this);
    mutex.unlock();
    // The lock is already released, so raising here leaves no line open. A write failure wins over
    // a level failure.
    rethrowIfSet(write_failure);
    rethrowIfSet(level_failure);
}

void Log::abandonLine() noexcept
{
    line_pos = 0;
    // Restores the header state the abandoned piece found.
    at_line_start = piece_starts_line;
    resetLevel(*this);
    mutex.unlock();
}

void Log::setLevel(int newLevel)
{
    if (newLevel == level)
        return;
    level = newLevel;
    // Example: 2 gives '2', while 5 or -1 give 'X'.
    level_char = newLevel >= 0 && newLevel <= 3 ? static_cast<char>('0' + newLevel) : 'X';
    // The level stays changed even when a sink throws; beginLine then abandons the line.
    rethrowIfSet(tellSinks(sinks, [newLevel](LogSink& sink) { sink.levelChanged(newLevel); }));
}

void Log::removeSink(LogSink* sink)
{
    const auto found = std::find(sinks.begin(), sinks.end(), sink);
    if (found == sinks.end())
        return;
    sinks.erase(found);
    sink_index.erase(sink);
}

LogLine::LogLine(Log& log, int level)
    : log_(&log)
{
    // If this throws, beginLine has already released the lock, and no destructor runs for a
    // constructor that failed.
    log.beginLine(level);
}

LogLine::~LogLine()
{
    if (log_)
        log_->abandonLine();
}

LogLine& LogLine::operator<<(const char* text)
{
    // A failing append gives the line up itself: forget the Log first, so the
    // destructor does not release its lock a second time.
    if (Log* log = std::exchange(log_, nullptr)) {
        *log << text;
        // Restored only when the append succeeded.
        log_ = log;
    }
    return *this;
}

void LogLine::end(bool newline)
{
    // Cleared before the call, so a throwing endLine, which has released the lock, is not followed
    // by a second release in the destructor.
    if (Log* log = std::exchange(log_, nullptr))
        log->endLine(newline);
}
