#pragma once

// Calibrated corrections of the beam direction: a table of rotations derived in
// prepare from a few calibration nodes, interpolated per shot. The beam origin
// is never changed.

#include "scanmech/mirrorwheel.hpp"
#include "scanmech/wedge.hpp"

#include <vector>

namespace scanlib {

struct distortion_node {
    double t_rot_angle = 0.0; // about the t axis, radians
    double s_rot_angle = 0.0; // about the s axis, radians

    friend bool operator==(const distortion_node&, const distortion_node&) = default;
};

// A facet-surface node also carries its position on the revolution.
struct facet_surface_node {
    double node_angle = 0.0;
    double t_rot_angle = 0.0;
    double s_rot_angle = 0.0;

    friend bool operator==(const facet_surface_node&, const facet_surface_node&) = default;
};

// Rotates direction by the table interpolated at position; positions that are
// not finite, negative, or at or past the last entry leave it unchanged.
void apply_distortion_table(const std::vector<quaternion>& table, double position,
                            vector3& direction);

// Periodic B-spline through values at ascending knots, evaluated at ascending
// points. Throws std::runtime_error "inconsistent data in eval_bspl" when a
// point has no knot span inside the knots.
std::vector<double> eval_bspl(const std::vector<double>& points, const std::vector<double>& knots,
                              const std::vector<double>& values, double period, int degree);

// Correction indexed by how far the beam points along s_axis: one entry per node.
class window_distortion {
public:
    std::vector<quaternion> distortion_table;
    double inverse_step = 0.0;
    vector3 t_axis{0, 1, 0};
    vector3 s_axis{0, 0, 1};
    double angle_sin_min = -0.5;
    double angle_sin_inc = 0.25;
    std::vector<distortion_node> nodes;

protected:
    void build_window_table();
    void correct_window(vector3& direction) const;
};

// Correction over a full revolution of the line angle: 1025 entries from a
// periodic cubic B-spline through the nodes.
class bspline_distortion {
public:
    static constexpr int table_entries = 1025;

    std::vector<quaternion> distortion_table;
    double table_scale = 0.0;
    vector3 beam_direction_0{0.9396926207859084, 0, 0.3420201433256687}; // 20 degrees

protected:
    // The correction axes turn about axis with the line angle: with the plain
    // angle for a wedge (facets 0) or a one-facet wheel, else with the angle
    // within the facet, twice that when doubled. Fewer than 4 nodes throw
    // std::runtime_error naming the model; on any failure the previous table stays.
    void build_scan_cone_table(const std::vector<distortion_node>& nodes, const vector3& axis,
                               std::size_t facets);
    void build_facet_surface_table(const std::vector<facet_surface_node>& nodes,
                                   const vector3& axis, std::size_t facets, bool doubled);

private:
    void build_table(const std::vector<double>& knots, const std::vector<double>& t_values,
                     const std::vector<double>& s_values, const vector3& axis, std::size_t facets,
                     bool doubled);
};

class mirrorwheel_windowdistortion : public mirrorwheel, public window_distortion {
public:
    explicit mirrorwheel_windowdistortion(const mirrorwheel& wheel);

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                    std::uint32_t facet_or_channel) override;
    void prepare();
};

class mirrorwheel_deflection_windowdistortion : public mirrorwheel_deflection,
                                                public window_distortion {
public:
    // The window axes follow the deflection mirror.
    explicit mirrorwheel_deflection_windowdistortion(const mirrorwheel_deflection& wheel);

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void prepare();
};

class wedge_scanconedistortion : public wedge, public bspline_distortion {
public:
    explicit wedge_scanconedistortion(const wedge& base);

    int model_type() const override;
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void prepare();

    vector3 cone_axis_direction{-1, 0, 0};
    std::vector<distortion_node> nodes;
};

// The shared beam and count handling of the B-spline mirror wheels: with one
// facet the table is applied at the in-facet angle inside compute_beam, with
// several facets at the whole wheel angle in set_counts, so that every shot is
// corrected exactly once.
class mirrorwheel_bspline_distortion : public mirrorwheel, public bspline_distortion {
public:
    void compute_beam(std::uint32_t facet, double line_angle, double frame_angle) override;
    void set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                    std::uint32_t facet_or_channel) override;

protected:
    explicit mirrorwheel_bspline_distortion(const mirrorwheel& wheel);
};

class mirrorwheel_scanconedistortion : public mirrorwheel_bspline_distortion {
public:
    explicit mirrorwheel_scanconedistortion(const mirrorwheel& wheel);

    int model_type() const override;
    void prepare();

    vector3 cone_axis_direction{-1, 0, 0};
    std::vector<distortion_node> nodes;
};

// Facet-surface models: nodes at their own angles on the revolution.
class mirrorwheel_facetsurface_distortion : public mirrorwheel_bspline_distortion {
public:
    vector3 rotation_axis_for_s_t_axes{-1, 0, 0};
    std::vector<facet_surface_node> nodes; // node angles ascending, the first at 0

protected:
    explicit mirrorwheel_facetsurface_distortion(const mirrorwheel& wheel);
    void prepare_surface(bool doubled);
};

class mirrorwheel_facetsurfacedistortion : public mirrorwheel_facetsurface_distortion {
public:
    explicit mirrorwheel_facetsurfacedistortion(const mirrorwheel& wheel);

    int model_type() const override;
    void prepare();
};

// With several facets the correction axes turn with twice the in-facet angle.
class mirrorwheel_facetsurfacedistortion_D : public mirrorwheel_facetsurface_distortion {
public:
    explicit mirrorwheel_facetsurfacedistortion_D(const mirrorwheel& wheel);

    int model_type() const override;
    void prepare();
};

} // namespace scanlib
