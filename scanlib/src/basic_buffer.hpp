#pragma once

// The block of words through which the framing hands out and takes back packets,
// and into which packets are composed: shared by input, packets and override, so
// it sits below all three.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace scanlib {

// A run of words: [begin, end) the content, [begin, limit) the room.
struct basic_buffer {
    std::uint32_t* begin = nullptr;
    std::uint32_t* end = nullptr;
    std::uint32_t* limit = nullptr;

    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    bool empty() const { return begin == end; }
    // Makes the content n words long; words added take `fill`. Throws
    // std::out_of_range "basic_buffer::resize" when n exceeds the room. Inline:
    // the decoder resizes its fill block on every read of the connection.
    void resize(std::size_t n, std::uint32_t fill = 0)
    {
        if (n > static_cast<std::size_t>(limit - begin))
            throw std::out_of_range("basic_buffer::resize");
        std::uint32_t* const new_end = begin + n;
        if (new_end > end)
            std::fill(end, new_end, fill);
        end = new_end;
    }
};

} // namespace scanlib
