/*
 * Builds the text that scanlib_exception keeps and what() returns. With no source file that text
 * is the bare message; otherwise it is the library name, version, build tag and target, then the
 * file, line and message, joined by " : ".
 */
#include "exceptions.hpp"

#include <cstdint>

namespace scanlib {
namespace {
constexpr const char* library_name = "vuvive-";
constexpr const char* library_version = "2.8.0";
constexpr const char* build_tag = "8bcbaeedb";
constexpr const char* build_target = "x86_64_windows_vc143";

std::string make_text(const std::string& message, const std::string& source_file, int line)
{
    // The constructor's default source file is empty, so a message-only exception carries no build
    // prefix.
    if (source_file.empty())
        return message;
    std::string text;
    text.reserve(64 + source_file.size() + message.size());
    text.append(library_name).append(library_version).append(".").append(build_tag);
    text.append(" : ").append(build_target);
    text.append(" : ").append(source_file);
    // The cast means a negative line prints as a large unsigned number, for example -1 as
    // 4294967295.
    text.append(" : ").append(std::to_string(static_cast<std::uint32_t>(line)));
    text.append(" : ").append(message);
    return text;
}
} // namespace

scanlib_exception::scanlib_exception(const std::string& message, const std::string& source_file,
                                     int line)
    : text_(make_text(message, source_file, line))
{
}

const char* scanlib_exception::what() const noexcept
{
    return text_.c_str();
}

} // namespace scanlib
