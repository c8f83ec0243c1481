#pragma once

// Byte sources and sinks under the RXP framing: the read connection base with its
// override splice, the write connection base, the memory write connection and the
// factory that picks a read connection's kind from a URI.
//
// Input sits below every other folder of the library. The override splice runs
// here, but what it runs is handed in: a read connection gets its override
// applier when it is made, and the code above both input and override supplies
// the library's own (open/create_connection.hpp).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scanlib {

class basic_connection {
public:
    basic_connection();
    virtual ~basic_connection() = default;

    virtual void open() {}
    virtual void close() {}
    virtual void cancel() {}

    // "UNNAMED_" and the UTC time of construction unless the kind names itself.
    std::string name;
    // Set by the concrete read connection once its input is exhausted.
    bool at_end = false;
};

class basic_wconnection : public virtual basic_connection {
public:
    // Takes up to n bytes and returns how many it took; callers repeat with the rest.
    virtual std::size_t write(const char* data, std::size_t n) = 0;
};

// Appends everything written to a byte vector that the creator owns.
class mem_wconnection : public basic_wconnection {
public:
    explicit mem_wconnection(std::vector<char>* target) : target_vector(target) {}
    std::size_t write(const char* data, std::size_t n) override;

private:
    std::vector<char>* target_vector;
};

class basic_rconnection;

// What read runs at an explicit `header` start when the connection holds override
// text: it reads the stream from that start on through the connection and writes
// the packets that replace it to the write connection.
using override_applier = std::function<void(std::shared_ptr<basic_rconnection>,
                                            std::shared_ptr<basic_wconnection>,
                                            const std::string&)>;

class basic_rconnection : public std::enable_shared_from_this<basic_rconnection>,
                          public virtual basic_connection {
public:
    // Picks the kind from the URI's scheme (see new_rconnection); the connection
    // applies override text with `applier`. The library's own applier is handed
    // in by create_rconnection (open/create_connection.hpp), above input and
    // override, the one place that knows both.
    static std::shared_ptr<basic_rconnection> create(const std::string& uri,
                                                     const std::string& continuation,
                                                     const std::string& override_text,
                                                     override_applier applier);

    // Without an applier the connection must meet no header start while it holds
    // override text: read would throw std::bad_function_call there.
    explicit basic_rconnection(std::string override_text = {}, override_applier applier = {});

    // Up to n bytes into buffer; 0 once the input is exhausted. With override text,
    // every explicit `header` start in the stream is replaced by the override
    // applier's output (see splice below); such a call returns the bytes up to and
    // including the header's id word.
    std::size_t read(char* buffer, std::size_t n)
    {
        // Without override text and queued bytes, fresh input is all there is.
        if (queue.empty() && !at_end && override_text_.empty()) [[likely]] {
            const std::size_t k = more_input(buffer, n);
            position_ += k;
            return k;
        }
        return read_queued_or_watched(buffer, n);
    }

    // Bytes delivered by read so far.
    virtual std::uint64_t position() const { return position_; }
    virtual void seek(std::uint64_t offset);
    virtual std::string continuation() const { return {}; }
    virtual void stop() {}

    // The override text and the file it was read from, by which errors in it are
    // named (empty when the text did not come from a file).
    void set_override_text(std::string text, std::string file = {})
    {
        override_text_ = std::move(text);
        override_file_ = std::move(file);
    }
    const std::string& override_text() const { return override_text_; }
    const std::string& override_file() const { return override_file_; }

protected:
    // The kind's fresh bytes: up to n, 0 at the end of the input. Only read calls it.
    virtual std::size_t more_input(char* buffer, std::size_t n) = 0;

    std::uint64_t position_ = 0;
    std::uint64_t total_size = 0;

private:
    // read with queued bytes, at the end of the input or with override text.
    std::size_t read_queued_or_watched(char* buffer, std::size_t n);
    void splice(char* buffer, std::size_t e, std::size_t k);

    std::string override_text_;
    std::string override_file_;
    override_applier applier_;
    bool replacing = false;
    std::uint32_t word_accumulator = 0;
    std::uint32_t accumulated_bytes = 0;
    bool waiting_for_start = true;
    std::deque<char> queue;
};

// The text before the URI's first ':' when no '/', '?' or '#' comes before it;
// otherwise empty.
std::string_view uri_scheme(std::string_view uri);

// "file", "rdtp" and "rddp" (case-sensitive) pick their kinds; anything else,
// a drive letter included, opens as a file on "file:" followed by the URI. The
// connection made applies override text with `applier`.
std::unique_ptr<basic_rconnection> new_rconnection(const std::string& uri,
                                                   const std::string& continuation,
                                                   const std::string& override_text,
                                                   override_applier applier);

} // namespace scanlib
