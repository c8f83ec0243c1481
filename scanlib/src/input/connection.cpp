#include "input/connection.hpp"

#include "input/file_rconnection.hpp"
#include "input/network_rconnection.hpp"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace scanlib {
namespace {

// The start escape and explicit id word of packet `header` (id 1, version 0) as
// they stand in the stream.
constexpr char header_start[8] = {'\xFF', '\xFF', '\xFF', '\xFF', '\x00', '\x00', '\x01', '\x00'};
// Its id word, accumulated with the stream's first byte most significant.
constexpr std::uint32_t header_id_group = 0x00000100;

std::string unnamed_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "UNNAMED_%y%m%d_%H%M%S", &utc);
    return std::string(text, n);
}

} // namespace

basic_connection::basic_connection() : name(unnamed_now()) {}

std::size_t mem_wconnection::write(const char* data, std::size_t n)
{
    target_vector->insert(target_vector->end(), data, data + n);
    return n;
}

basic_rconnection::basic_rconnection(std::string override_text, override_applier applier)
    : override_text_(std::move(override_text)), applier_(std::move(applier))
{
}

std::shared_ptr<basic_rconnection> basic_rconnection::create(const std::string& uri,
                                                             const std::string& continuation,
                                                             const std::string& override_text,
                                                             override_applier applier)
{
    return std::shared_ptr<basic_rconnection>(
        new_rconnection(uri, continuation, override_text, std::move(applier)));
}

void basic_rconnection::seek(std::uint64_t)
{
    throw std::runtime_error("basic_rconnection: stream is not seekable!");
}

std::size_t basic_rconnection::read_queued_or_watched(char* buffer, std::size_t n)
{
    std::size_t k;
    if (!queue.empty()) {
        k = std::min(queue.size(), n);
        std::copy_n(queue.begin(), k, buffer);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (at_end) {
        k = 0;
    } else {
        k = more_input(buffer, n);
    }

    if (!override_text_.empty() && !replacing) {
        // Groups of four bytes are counted from the first byte ever delivered, so a
        // header start that straddles two calls is still seen whole.
        for (std::size_t j = 0; j < k; ++j) {
            word_accumulator = (word_accumulator << 8) | static_cast<unsigned char>(buffer[j]);
            if (++accumulated_bytes < 4)
                continue;
            const std::uint32_t group = word_accumulator;
            word_accumulator = 0;
            accumulated_bytes = 0;
            if (waiting_for_start) {
                if (group == 0xFFFFFFFFu)
                    waiting_for_start = false;
            } else {
                waiting_for_start = true;
                if (group == header_id_group) {
                    splice(buffer, j + 1, k);
                    k = j + 1;
                    break;
                }
            }
        }
    }

    position_ += k;
    return k;
}

// Runs the override applier on the stream from the `header` packet on; its output
// is served in place of the bytes it consumed. The applier reads this connection
// itself: the queue hands it the header start first, then the rest of this call's
// bytes, then fresh input, all unwatched while `replacing` is set.
void basic_rconnection::splice(char* buffer, std::size_t e, std::size_t k)
{
    replacing = true;
    queue.insert(queue.begin(), buffer + e, buffer + k);
    queue.insert(queue.begin(), std::begin(header_start), std::end(header_start));

    std::vector<char> output;
    auto sink = std::make_shared<mem_wconnection>(&output);
    applier_(shared_from_this(), sink, override_text_);

    if (output.size() < sizeof header_start)
        throw std::runtime_error("internal error: parameter replacement 1");
    if (!std::equal(std::begin(header_start), std::end(header_start), output.begin()))
        throw std::runtime_error("internal error: parameter replacement 2");
    queue.insert(queue.begin(), output.begin() + sizeof header_start, output.end());
    replacing = false;
}

std::string_view uri_scheme(std::string_view uri)
{
    const std::size_t p = uri.find_first_of(":/?#");
    if (p == std::string_view::npos || uri[p] != ':')
        return {};
    return uri.substr(0, p);
}

std::unique_ptr<basic_rconnection> new_rconnection(const std::string& uri,
                                                   const std::string& continuation,
                                                   const std::string& override_text,
                                                   override_applier applier)
{
    const std::string_view scheme = uri_scheme(uri);
    if (scheme == "file")
        return std::make_unique<file_rconnection>(uri, continuation, override_text,
                                                  std::move(applier));
    if (scheme == "rdtp")
        return std::make_unique<rdtp_rconnection>(uri, continuation, override_text,
                                                  std::move(applier));
    if (scheme == "rddp")
        return std::make_unique<rddp_rconnection>(uri, continuation, override_text,
                                                  std::move(applier));
    return std::make_unique<file_rconnection>("file:" + uri, continuation, override_text,
                                              std::move(applier));
}

} // namespace scanlib
