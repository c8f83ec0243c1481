#pragma once

#include <exception>
#include <string>

namespace scanlib {

// The one exception of the framing layer and the point-cloud engine. With a
// source file the text carries the library's build identification, the file and
// the line, so a log line alone says where a scan was rejected.
class scanlib_exception : public std::exception {
public:
    explicit scanlib_exception(const std::string& message, const std::string& source_file = {},
                               int line = 0);
    const char* what() const noexcept override;

private:
    std::string text_;
};

class packet_error : public scanlib_exception {
public:
    using scanlib_exception::scanlib_exception;
};

} // namespace scanlib
