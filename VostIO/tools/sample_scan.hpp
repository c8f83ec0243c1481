#pragma once

// A small, plausible scan written through the library's own packet encoder: a
// header with its packet id list, units, reflectance extents, a three-facet
// mirror wheel, then a few scan lines of shots with one to three echoes each.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace sample_scan {

struct layout {
    unsigned lines = 4;          // scan lines, one frame step apart
    unsigned shots_per_line = 8; // shots per line
};

// The shots of the sample have 1, 2 or 3 echoes in turn, so every shot gives
// one point: lines * shots_per_line points.
std::vector<char> bytes(const layout& shape = {});

// Writes bytes(shape) to `file`, replacing it; std::runtime_error when it fails.
void write(const std::filesystem::path& file, const layout& shape = {});

} // namespace sample_scan
