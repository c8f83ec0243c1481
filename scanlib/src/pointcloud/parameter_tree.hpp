#pragma once

// The parameter group's kept set, apart from the engine's header because of
// the property tree's headers, which that one's many includers need not
// compile.

// The tree as the sources that read JSON include it, under its warning switch.
#include "json_tree.hpp"

namespace scanlib {

struct parameter_tree {
    // The "pointcloud" child of the last rxp_parameters packet.
    boost::property_tree::ptree tree;
};

} // namespace scanlib
