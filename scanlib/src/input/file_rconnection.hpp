#pragma once

// The read connection of "file:" URIs. A scan on disk reads as one byte stream:
// the prefix streams folder + "common.rxo" and name + ".rxo" (when present), the
// file itself, then its continuation parts path + "_001", "_002", ... up to the
// first missing one. Its override text, unless given, comes from name + ".pxp",
// else name + ".override.pxp". `name` is the path without the extension of its
// last component; '/' and '\' both separate components.

#include "input/connection.hpp"

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scanlib {

// The path without the extension of its last component.
std::string side_file_name(std::string_view path);
// The text up to and including the last '/' or '\'; empty without either. On Windows a
// leading drive "X:" belongs to it too.
std::string folder_of(std::string_view path);
// path + "_%03d" of part.
std::string continuation_part_path(std::string_view path, int part);

class file_rconnection : public basic_rconnection {
public:
    // The continuation is ignored. A non-empty override text is used as it is and
    // no override file is looked for; `applier` applies either (see basic_rconnection).
    file_rconnection(const std::string& uri, const std::string& continuation,
                     const std::string& override_text, override_applier applier = {});

    // Positions within the main file and its parts (prefix streams not counted).
    void seek(std::uint64_t offset) override;
    // Both make the next fresh read fail with "Operation canceled!".
    void stop() override;
    void cancel() override;

protected:
    std::size_t more_input(char* buffer, std::size_t n) override;

private:
    // A file buffer whose buffered bytes can be taken without the stream's
    // general way, for the reads that they serve whole.
    class buffered_filebuf : public std::filebuf {
    public:
        std::size_t buffered() const { return static_cast<std::size_t>(egptr() - gptr()); }
        // n bytes, at most buffered().
        void take(char* buffer, std::size_t n)
        {
            std::memcpy(buffer, gptr(), n);
            gbump(static_cast<int>(n));
        }
    };

    // more_input for every read that the main stream's buffered bytes do not
    // serve; out of line, so that the common read saves no registers for it.
    [[gnu::noinline]] std::size_t more_input_general(char* buffer, std::size_t n);
    bool open_stream_number(int number);

    std::string path;
    // Declared before main_stream, which reads through it, so that it outlives it.
    std::unique_ptr<char[]> read_buffer;
    std::filebuf common_stream;
    std::filebuf prefix_stream;
    // Set once both prefix streams are read (or absent): they are not opened again.
    bool prefixes_read = false;
    buffered_filebuf main_stream;
    // 1 while main_stream reads the main file, k + 1 while it reads part k.
    int current_part = 1;
    std::vector<std::uint64_t> part_sizes;
    bool cancel_requested = false;
};

} // namespace scanlib
