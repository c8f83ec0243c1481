#pragma once

// The two models that are not mirror wheels: a rotating refractive wedge and a
// plane mirror in a two-axis gimbal.

#include "scanmech/scanmech.hpp"

namespace scanlib {

class wedge : public scanmech {
public:
    // Takes the scanmech part of the current model; the builder sets every
    // wedge parameter.
    explicit wedge(const scanmech& base);
    wedge(const wedge&) = default;
    wedge& operator=(const wedge&) = default;

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    // The frame count is ignored: a wedge has no frame axis.
    void set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                    std::uint32_t facet_or_channel) override;
    void prepare();

    facet_rotation facet1_rotation;
    facet_rotation facet2_rotation;
    double index_term = 0.0;
    vector3 axis_offset;
    vector3 facet2_offset;
    vector3 laser_origin;
    vector3 laser_direction;
    vector3 wedge_axis_origin;
    vector3 wedge_axis_direction;
    vector3 facet1_direction;
    vector3 facet2_direction;
    double facet_distance = 0.0;
    double refraction_index = 0.0;
};

class gimbalmountmirror : public scanmech {
public:
    explicit gimbalmountmirror(const scanmech& base);
    gimbalmountmirror(const gimbalmountmirror&) = default;
    gimbalmountmirror& operator=(const gimbalmountmirror&) = default;

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                    std::uint32_t facet_or_channel) override;
    void prepare();

    facet_rotation mirror_rotation;
    vector3 laser_origin;
    vector3 laser_direction{0, 0, 1};
    vector3 line_mirror_axis_origin;
    vector3 line_mirror_axis_direction{0, 1, 0};
    vector3 frame_mirror_axis_origin;
    vector3 frame_mirror_axis_direction{0, 1, 0};
    vector3 facet_direction{0, 1, 0};
    double facet_distance = 0.0;
};

} // namespace scanlib
