#pragma once

// Stream services shared by the packet text forms: the output frame every text
// writer prints inside, and the extractor that matches the fixed characters of a
// text form (separators, brackets, braces, quotes).

#include <ios>
#include <istream>
#include <ostream>

namespace scanlib {

// Holds a stream's buffer for one text operation so that its output or input is
// not interleaved with another thread's. The standard library here has no such
// per-buffer lock, so the guard does nothing; the call sites keep their shape.
class stream_buffer_lock {
public:
    explicit stream_buffer_lock(std::ios&) noexcept {}
    stream_buffer_lock(const stream_buffer_lock&) = delete;
    stream_buffer_lock& operator=(const stream_buffer_lock&) = delete;
};

// The output frame of every text writer: opens the output sentry and, when the
// stream is good, prints integers in decimal and floating-point numbers in
// scientific notation with 16 digits. Closing (also when an exception leaves the
// writer) restores the caller's format flags and precision, flushes a unit-buffered
// stream unless an exception is in flight, and releases the buffer.
class text_output_guard {
public:
    explicit text_output_guard(std::ostream& os);
    ~text_output_guard();
    text_output_guard(const text_output_guard&) = delete;
    text_output_guard& operator=(const text_output_guard&) = delete;

    // Whether the stream was good on opening: write only then.
    explicit operator bool() const noexcept { return ok_; }

private:
    stream_buffer_lock lock_;
    std::ostream::sentry sentry_;
    std::ostream& os_;
    bool ok_;
    std::ios_base::fmtflags saved_flags_{};
    std::streamsize saved_precision_ = 0;
};

// Expects `expected` as the next character, skipping white space before it when
// the stream skips white space. A different character is consumed and sets
// failbit; the end of input sets eofbit and failbit. Use: in >> ',' >> value.
std::istream& operator>>(std::istream& in, const char& expected);

} // namespace scanlib
