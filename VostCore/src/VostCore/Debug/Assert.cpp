#include "VostCore/Debug/Assert.hpp"

#include "VostCore/Log/Log.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr std::size_t promptLength = sizeof("Do you want to debug?") - 1;
// The longest format and the longest warning text, NUL excluded, with the prompt.
constexpr std::size_t maxFormatLength = 4095;

// The file's own name with the separator before it: "C:\src\Mutex.cpp" gives
// "\Mutex.cpp", "a\b/Mutex.cpp" gives "/Mutex.cpp".
const char* shortName(const char* file)
{
    if (const char* slash = std::strrchr(file, '/'))
        file = slash;
    if (const char* backslash = std::strrchr(file, '\\'))
        file = backslash;
    return file;
}
} // namespace

// Constant-initialised, so a check that fails while other globals are still being
// built already sees it.
const std::size_t assertPromptLength = promptLength;

Assert::Assert(bool ok, const char* file, int line, const char* format, ...)
{
    if (ok)
        return;

    // The budget counts the terminating NUL.
    char text[maxFormatLength - promptLength];
    const std::size_t budget = sizeof text;

    int written = std::snprintf(text, budget, "Assert failed at %s(%d): ", shortName(file), line);
    std::size_t length = written < 0 ? 0 : std::min(static_cast<std::size_t>(written), budget - 1);
    text[length] = '\0';

    char message_format[maxFormatLength + 1];
    std::size_t format_length = strnlen(format, maxFormatLength);
    std::memcpy(message_format, format, format_length);
    if (format_length > 0 && message_format[format_length - 1] == '\n')
        --format_length;
    message_format[format_length] = '\0';

    va_list args;
    va_start(args, format);
    std::vsnprintf(text + length, budget - length, message_format, args);
    va_end(args);

    Log& log = *logInstance;
    log.beginLine(1);
    log << "Warning: " << text;
    log.endLine(true);
}
