#pragma once

// The MTA group's ring of emissions. A header of its own, so that the
// engine's header, which the front and many tests include, does without the
// circular buffer's.

#include "pointcloud/pointcloud.hpp"

#include <boost/circular_buffer.hpp>

namespace scanlib {

struct emission_ring {
    // Newest first; mta_settings packets size it.
    boost::circular_buffer<emission_record> emissions{1};
};

} // namespace scanlib
