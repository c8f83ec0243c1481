/*
 * Serves a fixed byte vector to the base connection in pieces whose sizes the test controls. The
 * list constructor delegates with an empty function and then, for a non-empty list, installs a
 * function that cycles through the list. With no function, each read gets all it asks for.
 * more_input copies the next piece from offset, advances offset, counts the call and marks at_end
 * once nothing is left.
 */
#include "memory_rconnection.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace test_support {

memory_rconnection::memory_rconnection(std::vector<char> bytes_,
                                       std::vector<std::size_t> chunk_sizes,
                                       std::string override_text,
                                       scanlib::override_applier applier)
    : memory_rconnection(std::move(bytes_), std::function<std::size_t()>{},
                         std::move(override_text), std::move(applier))
{
    if (!chunk_sizes.empty()) {
        auto sizes = std::make_shared<std::vector<std::size_t>>(std::move(chunk_sizes));
        // The list is shared so the lambda stays copyable inside std::function; i counts the
        // reads, so sizes {3, 5} give 3, 5, 3, 5 and so on.
        next_chunk = [sizes, i = std::size_t{0}]() mutable { return (*sizes)[i++ % sizes->size()]; };
    }
}

memory_rconnection::memory_rconnection(std::vector<char> bytes_,
                                       std::function<std::size_t()> next_chunk_,
                                       std::string override_text,
                                       scanlib::override_applier applier)
    : basic_rconnection(std::move(override_text), std::move(applier)), bytes(std::move(bytes_)),
      next_chunk(std::move(next_chunk_))
{
}

std::size_t memory_rconnection::more_input(char* buffer, std::size_t n)
{
    ++more_input_calls;
    // offset never passes bytes.size(), so the subtraction cannot wrap.
    std::size_t k = std::min(n, bytes.size() - offset);
    if (next_chunk)
        k = std::min(k, std::max<std::size_t>(next_chunk(), 1));
    // at_end is set only once every byte is used; a request for 0 bytes while bytes remain returns
    // 0 without setting it.
    if (k == 0 && offset == bytes.size())
        at_end = true;
    if (k != 0)
        std::memcpy(buffer, bytes.data() + offset, k);
    offset += k;
    return k;
}

} // namespace test_support
