#include "text/text_stream.hpp"

namespace scanlib {

text_output_guard::text_output_guard(std::ostream& os)
    : lock_(os), sentry_(os), os_(os), ok_(static_cast<bool>(sentry_))
{
    if (!ok_)
        return;
    saved_flags_ = os.flags();
    os.setf(std::ios_base::scientific, std::ios_base::floatfield);
    os.setf(std::ios_base::dec, std::ios_base::basefield);
    saved_precision_ = os.precision(16);
}

// The sentry member, destroyed after this body, performs the unit-buffer flush
// (skipped while an exception is in flight); the lock goes last.
text_output_guard::~text_output_guard()
{
    if (ok_) {
        os_.flags(saved_flags_);
        os_.precision(saved_precision_);
    }
}

std::istream& operator>>(std::istream& in, const char& expected)
{
    stream_buffer_lock lock(in);
    if (std::istream::sentry ok{in}) {
        char c;
        if (in >> c && c != expected)
            in.setstate(std::ios_base::failbit);
    }
    return in;
}

} // namespace scanlib
