#pragma once

#include <cstddef>

// Length of the prompt an interactive build would show after a failed check; the
// warning text is kept short enough to leave room for it.
extern const std::size_t assertPromptLength;

// Reports a failed internal check as a level 1 "Warning: " line on logInstance and
// lets the program continue. Used as a temporary:
//     Assert(count <= capacity, __FILE__, __LINE__, "count %d too large\n", count);
// format and the arguments after it follow the printf conventions; one trailing
// newline of the format is dropped, as the log line ends with its own.
class Assert {
public:
    Assert(bool ok, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
};
