#pragma once

// The parameter group's kept set. A header of its own, so that the engine's
// header, which the front and many tests include, does without the property
// tree's.

// The tree as the sources that read JSON include it, under its warning switch.
#include "json_tree.hpp"

namespace scanlib {

struct parameter_tree {
    // The "pointcloud" child of the last rxp_parameters packet.
    boost::property_tree::ptree tree;
};

} // namespace scanlib
