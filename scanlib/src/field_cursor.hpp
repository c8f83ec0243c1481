#pragma once

#include <cstdint>

namespace scanlib {

// Where one field of a packet starts: a word and a bit offset within the run of
// words that starts there. Views built over a packet body hold {body, 0}; the
// field's own position is a constant of its layout.
struct field_cursor {
    const std::uint32_t* word = nullptr;
    std::uint32_t bit = 0;
};

} // namespace scanlib
