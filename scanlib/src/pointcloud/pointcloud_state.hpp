#pragma once

// The engine's state that needs heavier headers than the engine's own
// declaration: models, the emission ring, the parameter tree, the checksum
// channels and the trigger tables.

#include "packets/packet_set.hpp"
#include "pointcloud/crc.hpp"
#include "pointcloud/dyntrig.hpp"
#include "pointcloud/pointcloud.hpp"
#include "scanmech/scanmech.hpp"

#include <boost/circular_buffer.hpp>
#include <boost/property_tree/ptree.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace scanlib {

struct pointcloud_state {
    explicit pointcloud_state(pointcloud& owner) : owner(owner) {}

    pointcloud& owner;
    std::array<double, 5> notch_mod_params{0.0, 0.1, 8.0, 1.0, 4.0};
    // Every model built; the last one is the current model.
    std::vector<std::shared_ptr<scanmech>> models;
    // Newest first; mta_settings packets size it.
    boost::circular_buffer<emission_record> emissions{1};
    boost::property_tree::ptree parameter_tree;
    crc_channels crc_checkers;
    scanlib::dynamic_trigger dynamic_trigger;
    // Scratch of the echo filter, reused from shot to shot.
    std::vector<bool> drop_mask;
    // The filtered shot's targets while they are handed out one by one.
    std::vector<target> filtered_targets;
};

} // namespace scanlib
