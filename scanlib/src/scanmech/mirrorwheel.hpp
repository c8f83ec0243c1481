#pragma once

// Rotating polygon mirror wheels: the plain wheel and the variants that add an
// exit pane, a fixed deflection mirror, a range-dependent receiver offset, a
// nodding second mirror or a fan of laser channels.

#include "scanmech/scanmech.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace scanlib {

// A mirror facet at wheel angle 0: the plane of points x with
// normal . (x - mirror_axis_origin) = dist.
struct facet {
    vector3 normal;
    double dist = 0.0;

    friend bool operator==(const facet&, const facet&) = default;
};

class mirrorwheel : public scanmech {
public:
    // Takes the scanmech part of the current model and applies the wheel's defaults.
    explicit mirrorwheel(const scanmech& base);
    mirrorwheel(const mirrorwheel&) = default;
    mirrorwheel& operator=(const mirrorwheel&) = default;

    int model_type() const override;
    unsigned facet_count() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                    std::uint32_t facet_or_channel) override;

    // Throws scanlib_exception for a wheel without facets or with fewer line
    // counts per revolution than facets; the previous derived values then stay.
    void prepare();

    std::uint32_t counts_per_facet = 0;
    vector3 origin_offset;
    std::vector<facet_rotation> facet_rotations;
    vector3 reflected_direction;
    vector3 reflected_origin;
    vector3 facet_normal;
    vector3 laser_origin;
    vector3 laser_direction{0, 0, 1};
    vector3 mirror_axis_origin;
    vector3 mirror_axis_direction{0, 1, 0};
    std::int32_t line_angle_0 = 0;
    std::vector<facet> facets;

protected:
    // How the remainder of the line count within a facet is taken: as signed
    // 32-bit numbers by the plain wheel and its optical variants, unsigned by
    // the distortion wheels. Either way the offset by line_angle_0 is signed.
    enum class in_facet_remainder { signed_32, unsigned_32 };

    // Stores facet_index, the in-facet line_angle and frame_angle of a shot.
    void store_counts(std::uint32_t line_count, std::uint32_t frame_count,
                      in_facet_remainder remainder = in_facet_remainder::signed_32);
    // The facet normal turned by the line angle and the laser reflected in it,
    // before any frame rotation.
    void reflect_in_facet(std::uint32_t facet, double line_angle);
};

class mirrorwheel_exitpane : public mirrorwheel {
public:
    explicit mirrorwheel_exitpane(const mirrorwheel& wheel);

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void prepare();

    double pane_k = 0.0;
    vector3 pane_offset;
    std::array<double, 9> pane_matrix{}; // row-major
    double exit_pane_thickness = 0.0;
    double exit_pane_index = 0.0;
    vector3 exit_pane_direction;
};

class mirrorwheel_deflection : public mirrorwheel {
public:
    explicit mirrorwheel_deflection(const mirrorwheel& wheel);

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                    std::uint32_t facet_or_channel) override;
    void prepare();

    double facet_phase = 0.0;
    double facet_factor = 0.0;
    vector3 mirror_offset;
    vector3 deflection_mirror_origin;
    vector3 deflection_mirror_direction;
};

struct biaxial_shift_pair {
    float range = 0.0f;
    float shift = 0.0f;

    friend bool operator==(const biaxial_shift_pair&, const biaxial_shift_pair&) = default;
};

class mirrorwheel_biaxial : public mirrorwheel {
public:
    explicit mirrorwheel_biaxial(const mirrorwheel& wheel);

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void point_at_range(vector3& point, double range) const override;
    void prepare();

    // Length of the shift table, in equal range steps up to shift_range_max.
    static constexpr int table_size = 1000;

    vector3 shift_direction;
    double shift_range_max = 0.0;
    double shift_step = 0.0;
    std::vector<double> shift_table;
    vector3 aperture_direction;
    std::vector<biaxial_shift_pair> biaxial_shift; // ranges ascending
};

class mirrorwheel_nodding : public mirrorwheel {
public:
    explicit mirrorwheel_nodding(const mirrorwheel& wheel);

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void prepare();

    facet_rotation nodding_rotation;
    vector3 nodding_axis_origin;
    vector3 nodding_axis_direction{0, 1, 0};
    facet nodding_facet{{1, 0, 0}, 0.0};
};

struct rotation_angle_pair {
    double alpha_0 = 0.0;
    double alpha_1 = 0.0;

    friend bool operator==(const rotation_angle_pair&, const rotation_angle_pair&) = default;
};

class mirrorwheel_fanbeam : public mirrorwheel {
public:
    explicit mirrorwheel_fanbeam(const mirrorwheel& wheel);

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void prepare();

    // Recomputes the beam of the last set_counts for one laser channel. Throws
    // scanlib_exception when group * num_angles_0 + index is not a channel.
    void select_channel(std::uint32_t index, std::uint32_t group);

    vector3 base_direction;
    std::vector<vector3> channel_directions;
    std::uint64_t num_angles_0 = 0;
    std::uint64_t num_angles_1 = 0;
    vector3 rotation_axis_0;
    vector3 rotation_axis_1;
    std::vector<rotation_angle_pair> rotation_angles;
};

} // namespace scanlib
