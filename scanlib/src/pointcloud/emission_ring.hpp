#pragma once

// The MTA group's ring of emissions, apart from the engine's header because
// of the ring's header, which that one's many includers need not compile.

#include "pointcloud/pointcloud.hpp"

#include <boost/circular_buffer.hpp>

namespace scanlib {

struct emission_ring {
    // Newest first; mta_settings packets size it.
    boost::circular_buffer<emission_record> emissions{1};
};

} // namespace scanlib
