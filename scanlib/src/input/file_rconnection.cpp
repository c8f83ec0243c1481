#include "input/file_rconnection.hpp"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace scanlib {
namespace {

constexpr std::size_t read_buffer_size = 0x40000;
constexpr std::ios_base::openmode binary_in = std::ios_base::in | std::ios_base::binary;

#if defined(_WIN32)
// A narrow name is in the process's ANSI code page, as Windows' own narrow calls
// take it; the file system's names are wide.
std::filesystem::path native(const std::string& path_text)
{
    if (path_text.empty())
        return {};
    const int size = path_text.size() <= INT_MAX ? static_cast<int>(path_text.size()) : 0;
    const int wide_size = MultiByteToWideChar(CP_ACP, 0, path_text.data(), size, nullptr, 0);
    if (wide_size <= 0)
        throw std::runtime_error("Could not convert \"" + path_text + "\" to a file name");
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path_text.data(), size, wide.data(), wide_size);
    return std::filesystem::path(std::move(wide));
}
#else
std::filesystem::path native(const std::string& path_text)
{
    return std::filesystem::path(path_text);
}
#endif

// Only regular files are read: opening a FIFO waits for a writer, and a folder
// opens but fails on its first read.
bool regular_file(const std::string& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file(native(file), error);
}

// A side file opened when it is a regular file; anything else counts as absent.
void open_side_stream(std::filebuf& stream, const std::string& file)
{
    if (regular_file(file))
        stream.open(native(file), binary_in);
}

// The whole text of the file, or false when it is not a regular file or does
// not open.
bool read_text_file(const std::string& file, std::string& text)
{
    if (!regular_file(file))
        return false;
    std::ifstream in(native(file));
    if (!in.is_open())
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

[[noreturn]] void throw_could_not_open(const std::string& file)
{
    throw std::runtime_error("Could not open \"" + file + "\" for reading!");
}

std::size_t bulk_read(std::filebuf& stream, char* buffer, std::size_t n)
{
    return static_cast<std::size_t>(stream.sgetn(buffer, static_cast<std::streamsize>(n)));
}

bool exhausted(std::filebuf& stream)
{
    return std::filebuf::traits_type::eq_int_type(stream.sgetc(),
                                                  std::filebuf::traits_type::eof());
}

// The length of the folder part: up to and including the last '/' or '\'. On
// Windows a leading drive "X:" belongs to it too, so that "C:scan" is read in
// the current folder of drive C.
std::size_t folder_length(std::string_view path)
{
    const std::size_t separator = path.find_last_of("/\\");
    if (separator != std::string_view::npos)
        return separator + 1;
#if defined(_WIN32)
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && letter(path[0]) && path[1] == ':')
        return 2;
#endif
    return 0;
}

} // namespace

std::string side_file_name(std::string_view path)
{
    const std::size_t component = folder_length(path);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < component)
        return std::string(path);
    return std::string(path.substr(0, dot));
}

std::string folder_of(std::string_view path)
{
    return std::string(path.substr(0, folder_length(path)));
}

std::string continuation_part_path(std::string_view path, int part)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03d", part);
    return std::string(path) + suffix;
}

file_rconnection::file_rconnection(const std::string& uri, const std::string&,
                                   const std::string& override_text, override_applier applier)
    : basic_rconnection(override_text, std::move(applier))
{
    const std::string_view scheme = uri_scheme(uri);
    if (scheme != "file")
        throw std::runtime_error("Expected \"file:\" scheme, got \"" + std::string(scheme) +
                                 ":\".");
    path = uri.substr(5);
    name = side_file_name(path);
    const std::string folder = folder_of(name);

    if (override_text.empty()) {
        // An override file that exists but is empty still ends the search.
        std::string text;
        for (const std::string& file : {name + ".pxp", name + ".override.pxp"})
            if (read_text_file(file, text)) {
                set_override_text(std::move(text), file);
                break;
            }
    }

    open_side_stream(common_stream, folder + "common.rxo");
    open_side_stream(prefix_stream, name + ".rxo");

    read_buffer = std::make_unique_for_overwrite<char[]>(read_buffer_size);
    main_stream.pubsetbuf(read_buffer.get(), read_buffer_size);
    if (!regular_file(path) || !main_stream.open(native(path), binary_in))
        throw_could_not_open(path);

    const auto end = main_stream.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    main_stream.pubseekoff(0, std::ios_base::beg, std::ios_base::in);
    part_sizes.push_back(end < 0 ? 0 : static_cast<std::uint64_t>(end));
    total_size = part_sizes.back();
    for (int part = 1;; ++part) {
        const std::filesystem::path part_path = native(continuation_part_path(path, part));
        const std::filesystem::file_status status = std::filesystem::status(part_path);
        if (!std::filesystem::exists(status))
            break;
        if (!std::filesystem::is_regular_file(status))
            throw_could_not_open(continuation_part_path(path, part));
        part_sizes.push_back(std::filesystem::file_size(part_path));
        total_size += part_sizes.back();
    }
}

// Stream number 1 is the main file, number k + 1 continuation part k.
bool file_rconnection::open_stream_number(int number)
{
    main_stream.close();
    const std::string file = number == 1 ? path : continuation_part_path(path, number - 1);
    return main_stream.open(native(file), binary_in) != nullptr;
}

std::size_t file_rconnection::more_input(char* buffer, std::size_t n)
{
    // Most reads take bytes the main stream holds already, once the prefix
    // streams are read: it is open then and not exhausted, and sgetn would only
    // copy them. A read of no bytes goes the general way, which marks the end of
    // the input when it finds it.
    if (n != 0 && n <= main_stream.buffered() && prefixes_read && !cancel_requested) {
        main_stream.take(buffer, n);
        return n;
    }
    return more_input_general(buffer, n);
}

std::size_t file_rconnection::more_input_general(char* buffer, std::size_t n)
{
    if (cancel_requested)
        throw std::runtime_error("file_rconnection::more_input: Operation canceled!");
    if (!prefixes_read) {
        for (std::filebuf* prefix : {&common_stream, &prefix_stream}) {
            if (!prefix->is_open())
                continue;
            if (!exhausted(*prefix))
                return bulk_read(*prefix, buffer, n);
            prefix->close();
        }
        prefixes_read = true;
    }
    if (!main_stream.is_open())
        throw std::runtime_error("file_rconnection::more_input: Error reading from file!");
    // An empty part is passed over: returning 0 for it would end the whole input.
    while (exhausted(main_stream)) {
        if (!open_stream_number(current_part + 1)) {
            at_end = true;
            return 0;
        }
        ++current_part;
    }
    return bulk_read(main_stream, buffer, n);
}

void file_rconnection::seek(std::uint64_t offset)
{
    if (offset > total_size)
        throw std::runtime_error("trying to seek beyond eof");
    // An offset on a boundary belongs to the earlier file, at its end.
    std::uint64_t start = 0;
    int number = 1;
    for (const std::uint64_t size : part_sizes) {
        if (start + size >= offset)
            break;
        start += size;
        ++number;
    }
    if (number != current_part) {
        open_stream_number(number);
        current_part = number;
    }
    main_stream.pubseekoff(static_cast<std::streamoff>(offset - start), std::ios_base::beg,
                           std::ios_base::in);
    position_ = offset;
}

void file_rconnection::stop()
{
    cancel_requested = true;
}

void file_rconnection::cancel()
{
    cancel_requested = true;
}

} // namespace scanlib
