/*
 * Derives and applies per-shot beam-direction corrections for the mirror-wheel and wedge scanner
 * models. Each model's prepare first runs its base model's prepare and then rebuilds a quaternion
 * table from its calibration nodes. The window models build one entry per node, indexed by the
 * beam's component along s_axis. The B-spline models sample a periodic cubic spline through the
 * nodes at 1025 line angles. Per shot, compute_beam or set_counts runs the base model and then
 * rotates the beam direction by apply_distortion_table at the shot's table position.
 */
#include "scanmech/distortion.hpp"

#include <cmath>
#include <stdexcept>

namespace scanlib {

// --- shared table code ---------------------------------------------------------

void apply_distortion_table(const std::vector<quaternion>& table, double position,
                            vector3& direction)
{
    // The position derives from scan parameters: only a finite, non-negative
    // position with a right neighbour becomes an index.
    if (!(position >= 0 && position < static_cast<double>(table.size()) - 1))
        return;
    // The integer part picks the left entry and the fraction weights the right one: position 2.25
    // blends 0.75 of table[2] with 0.25 of table[3].
    const auto i = static_cast<std::size_t>(position);
    const double f = position - static_cast<double>(i);
    const quaternion& a = table[i];
    const quaternion& b = table[i + 1];
    quaternion q{(1 - f) * a.w + f * b.w, (1 - f) * a.x + f * b.x, (1 - f) * a.y + f * b.y,
                 (1 - f) * a.z + f * b.z};
    // A componentwise blend of two unit quaternions is shorter than unit length between the
    // entries, so it is rescaled before it rotates the direction.
    const double length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    q = {q.w / length, q.x / length, q.y / length, q.z / length};
    direction = rotate_by_quaternion(q, direction);
}

std::vector<double> eval_bspl(const std::vector<double>& points, const std::vector<double>& knots,
                              const std::vector<double>& values, double period, int degree)
{
    const std::size_t m = knots.size();
    // Degree 3 needs at least three knots, and every knot needs a value.
    if (degree < 1 || values.size() != m || m < static_cast<std::size_t>(degree))
        throw std::runtime_error("inconsistent data in eval_bspl");
    const std::size_t p = static_cast<std::size_t>(degree);

    // One period's worth of knots on either side: the last p - 1 before, the
    // first p after.
    std::vector<double> k;
    std::vector<double> v;
    k.reserve(m + 2 * p - 1);
    v.reserve(m + 2 * p - 1);
    // With p = 3 and knots 0, π/2, π, 3π/2 over the period 2π, k becomes -π, -π/2, 0, π/2, π,
    // 3π/2, 2π, 5π/2, 3π, so n = m + 2p - 1 = 9.
    for (std::size_t i = 0; i + 1 < p; ++i) {
        k.push_back(knots[m - p + 1 + i] - period);
        v.push_back(values[m - p + 1 + i]);
    }
    k.insert(k.end(), knots.begin(), knots.end());
    v.insert(v.end(), values.begin(), values.end());
    for (std::size_t i = 0; i < p; ++i) {
        k.push_back(knots[i] + period);
        v.push_back(values[i]);
    }

    // De Boor's algorithm reads k[j - p + 1] up to k[j + p] and v[j - p + 2] up
    // to v[j + 2]; a span outside that range means the points do not lie
    // within the knots' period.
    const std::size_t n = k.size();
    const std::size_t top = p > 2 ? p : 2;
    // De Boor reads k from j - p + 1 to j + p, and the shifted values reach v[j + 2], so the span
    // must leave room for whichever of p and 2 is larger.
    auto span_ok = [&](std::size_t j) { return j + 1 >= p && j >= 2 && j + top < n; };

    std::vector<double> result;
    result.reserve(points.size());
    std::vector<double> d(p + 1);
    std::size_t j = 0;
    for (std::size_t point = 0; point < points.size(); ++point) {
        const double x = points[point];
        if (point == 0) {
            // Only the first point is searched from the start; j ends at the span whose left knot
            // is the last one not above x. In the example above, x = 0 stops at k[3] = π/2 and
            // gives j = 2.
            std::size_t i = 1;
            while (i < n && x >= k[i])
                ++i;
            if (i == n)
                throw std::runtime_error("inconsistent data in eval_bspl");
            j = i - 1;
        } else if (j + 1 < n && x > k[j + 1]) {
            ++j;
        }
        if (!span_ok(j))
            throw std::runtime_error("inconsistent data in eval_bspl");

        // The values are shifted by two so that each node's value sits on the
        // cubic basis function centred on its own knot.
        for (std::size_t i = 0; i <= p; ++i)
            d[i] = v[j + 2 + i - p];
        // Each pass blends neighbouring coefficients in place, from the top index down so that d[i
        // - 1] still holds the previous pass's value. After p passes d[p] is the spline's value at
        // x.
        for (std::size_t r = 1; r <= p; ++r)
            for (std::size_t i = p; i >= r; --i) {
                const double alpha = (x - k[j + i - p]) / (k[j + 1 + i - r] - k[j + i - p]);
                d[i] = (1 - alpha) * d[i - 1] + alpha * d[i];
            }
        result.push_back(d[p]);
    }
    return result;
}

// --- window distortion ---------------------------------------------------------

void window_distortion::build_window_table()
{
    // q0 turns about the axis normal to t_axis and s_axis by the angle of t_axis in the y-z plane.
    // Conjugating each node rotation with q0 expresses that rotation in the turned frame.
    const vector3 a = cross(t_axis, s_axis);
    const quaternion q0 = quaternion_from_axis_angle(std::atan2(t_axis.z, t_axis.y), a);
    distortion_table.clear();
    distortion_table.reserve(nodes.size());
    for (const distortion_node& node : nodes) {
        const quaternion qn = quaternion_from_angles(0, node.t_rot_angle, node.s_rot_angle);
        distortion_table.push_back(q0 * qn * conj(q0));
    }
    // With the default increment of 0.25, one table step is 4 per unit of the s component.
    inverse_step = 1 / angle_sin_inc;
}

void window_distortion::correct_window(vector3& direction) const
{
    const double d = dot(direction, s_axis);
    // Using the defaults (minimum -0.5, step 4), a beam with s component 0 lands at position (0 +
    // 0.5) * 4 = 2, exactly on the third node. Components at or below the minimum, or beyond the
    // last node, leave the beam uncorrected.
    if (d > angle_sin_min)
        apply_distortion_table(distortion_table, (d - angle_sin_min) * inverse_step, direction);
}

mirrorwheel_windowdistortion::mirrorwheel_windowdistortion(const mirrorwheel& wheel)
    : mirrorwheel(wheel)
{
}

int mirrorwheel_windowdistortion::model_type() const { return scanmech_mirrorwheel_windowdistortion; }

void mirrorwheel_windowdistortion::prepare()
{
    mirrorwheel::prepare();
    build_window_table();
}

void mirrorwheel_windowdistortion::compute_beam(std::uint32_t facet, double theta, double phi)
{
    mirrorwheel::compute_beam(facet, theta, phi);
    correct_window(*beam_direction);
}

void mirrorwheel_windowdistortion::set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                                              std::uint32_t)
{
    // The facet_or_channel argument is unused: the beam is recomputed from the stored facet_index
    // and angles, through this class's compute_beam, so the window correction is applied.
    store_counts(line_count, frame_count, in_facet_remainder::unsigned_32);
    compute_beam(static_cast<std::uint32_t>(facet_index), line_angle, frame_angle);
}

mirrorwheel_deflection_windowdistortion::mirrorwheel_deflection_windowdistortion(
    const mirrorwheel_deflection& wheel)
    : mirrorwheel_deflection(wheel)
{
    // t_axis is the unit direction to the deflection mirror, and s_axis is perpendicular to both
    // the x axis and t_axis.
    t_axis = deflection_mirror_origin / norm(deflection_mirror_origin);
    s_axis = cross(vector3{1, 0, 0}, t_axis);
}

int mirrorwheel_deflection_windowdistortion::model_type() const
{
    return scanmech_mirrorwheel_deflection_windowdistortion;
}

void mirrorwheel_deflection_windowdistortion::prepare()
{
    mirrorwheel_deflection::prepare();
    build_window_table();
}

void mirrorwheel_deflection_windowdistortion::compute_beam(std::uint32_t facet, double theta,
                                                           double phi)
{
    mirrorwheel_deflection::compute_beam(facet, theta, phi);
    correct_window(*beam_direction);
}

// --- B-spline distortion -------------------------------------------------------

void bspline_distortion::build_table(const std::vector<double>& knots,
                                     const std::vector<double>& t_values,
                                     const std::vector<double>& s_values, const vector3& axis,
                                     std::size_t facets, bool doubled)
{
    const int last = table_entries - 1;
    std::vector<double> points(table_entries);
    // Entries run evenly from 0 to 2π inclusive: entry 512 of 1024 steps sits at π.
    for (int j = 0; j < table_entries; ++j)
        points[j] = 2 * pi * j / last;
    const std::vector<double> t = eval_bspl(points, knots, t_values, 2 * pi, 3);
    const std::vector<double> s = eval_bspl(points, knots, s_values, 2 * pi, 3);

    const vector3& c = axis;
    const vector3& b = beam_direction_0;
    const vector3 bc = cross(b, c);
    // w is perpendicular to the reference beam and to the axis, and u is perpendicular to w and
    // the beam; turning both about the axis by each entry's angle gives that entry's t and s axes.
    const vector3 w = bc / norm(bc);
    const vector3 u = cross(w, b);

    std::vector<quaternion> table;
    table.reserve(table_entries);
    for (int j = 0; j < table_entries; ++j) {
        double alpha = points[j];
        // With 4 facets, line angle 3π/4 lies π/4 into its facet of width π/2; a doubled table
        // turns the axes by π/2.
        if (facets > 1) {
            alpha = std::fmod(points[j], 2 * pi / static_cast<double>(facets));
            if (doubled)
                alpha = 2 * alpha;
        }
        const quaternion turn = quaternion_from_axis_angle(alpha, c);
        const vector3 t_axis = rotate_by_quaternion(turn, w);
        const vector3 s_axis = rotate_by_quaternion(turn, u);
        table.push_back(quaternion_from_axis_angle(t[j], t_axis) *
                        quaternion_from_axis_angle(s[j], s_axis));
    }
    // The table is assembled in a local and moved in only at the end, so a throw from eval_bspl
    // leaves the previous table and scale in place.
    distortion_table = std::move(table);
    // table_scale maps a line angle to a table position: π gives 512, while exactly 2π gives 1024,
    // the last entry, which apply_distortion_table leaves uncorrected.
    table_scale = last / (2 * pi);
}

void bspline_distortion::build_scan_cone_table(const std::vector<distortion_node>& nodes,
                                               const vector3& axis, std::size_t facets)
{
    if (nodes.size() < 4)
        throw std::runtime_error("scanconedistortion table too small");
    const std::size_t m = nodes.size();
    std::vector<double> knots, t, s;
    for (std::size_t i = 0; i < m; ++i) {
        // Scan-cone nodes are spread evenly over the revolution: four nodes sit at 0, π/2, π and
        // 3π/2.
        knots.push_back(2 * pi * static_cast<double>(i) / static_cast<double>(m));
        t.push_back(nodes[i].t_rot_angle);
        s.push_back(nodes[i].s_rot_angle);
    }
    build_table(knots, t, s, axis, facets, false);
}

void bspline_distortion::build_facet_surface_table(const std::vector<facet_surface_node>& nodes,
                                                   const vector3& axis, std::size_t facets,
                                                   bool doubled)
{
    if (nodes.size() < 4)
        throw std::runtime_error("facetsurfacedistortion table too small");
    std::vector<double> knots, t, s;
    for (const facet_surface_node& node : nodes) {
        knots.push_back(node.node_angle);
        t.push_back(node.t_rot_angle);
        s.push_back(node.s_rot_angle);
    }
    build_table(knots, t, s, axis, facets, doubled);
}

wedge_scanconedistortion::wedge_scanconedistortion(const wedge& base) : wedge(base) {}

int wedge_scanconedistortion::model_type() const { return scanmech_wedge_scanconedistortion; }

void wedge_scanconedistortion::prepare()
{
    wedge::prepare();
    build_scan_cone_table(nodes, cone_axis_direction, 0);
}

void wedge_scanconedistortion::compute_beam(std::uint32_t facet, double theta, double phi)
{
    wedge::compute_beam(facet, theta, phi);
    // A wedge builds its table with facets 0, so the plain line angle indexes it.
    apply_distortion_table(distortion_table, theta * table_scale, *beam_direction);
}

mirrorwheel_bspline_distortion::mirrorwheel_bspline_distortion(const mirrorwheel& wheel)
    : mirrorwheel(wheel)
{
}

void mirrorwheel_bspline_distortion::compute_beam(std::uint32_t facet, double theta, double phi)
{
    mirrorwheel::compute_beam(facet, theta, phi);
    // Only one-facet wheels are corrected here; multi-facet wheels are corrected in set_counts
    // instead, so no shot is rotated twice.
    if (facet_rotations.size() == 1)
        apply_distortion_table(distortion_table, theta * table_scale, *beam_direction);
}

void mirrorwheel_bspline_distortion::set_counts(std::uint32_t line_count,
                                                std::uint32_t frame_count, std::uint32_t)
{
    store_counts(line_count, frame_count, in_facet_remainder::unsigned_32);
    compute_beam(static_cast<std::uint32_t>(facet_index), line_angle, frame_angle);
    // compute_beam has already used the line_angle left by store_counts. The whole-wheel angle
    // from the raw count replaces it afterwards, and line_angle keeps that value after the call.
    line_angle = line_count * line_angle_unit;
    if (facet_rotations.size() > 1)
        apply_distortion_table(distortion_table, line_angle * table_scale, *beam_direction);
}

mirrorwheel_scanconedistortion::mirrorwheel_scanconedistortion(const mirrorwheel& wheel)
    : mirrorwheel_bspline_distortion(wheel)
{
}

int mirrorwheel_scanconedistortion::model_type() const
{
    return scanmech_mirrorwheel_scanconedistortion;
}

void mirrorwheel_scanconedistortion::prepare()
{
    mirrorwheel::prepare();
    // mirrorwheel_bspline_distortion has no prepare of its own, so the wheel's prepare runs first.
    // A one-facet wheel builds its table over the plain angle, because build_table uses the
    // in-facet angle only for more than one facet.
    build_scan_cone_table(nodes, cone_axis_direction, facet_rotations.size());
}

mirrorwheel_facetsurface_distortion::mirrorwheel_facetsurface_distortion(const mirrorwheel& wheel)
    : mirrorwheel_bspline_distortion(wheel)
{
}

void mirrorwheel_facetsurface_distortion::prepare_surface(bool doubled)
{
    mirrorwheel::prepare();
    // The facet-surface nodes supply their own knot angles, so they must be ascending within one
    // period for eval_bspl to find a span for every table point.
    build_facet_surface_table(nodes, rotation_axis_for_s_t_axes, facet_rotations.size(), doubled);
}

mirrorwheel_facetsurfacedistortion::mirrorwheel_facetsurfacedistortion(const mirrorwheel& wheel)
    : mirrorwheel_facetsurface_distortion(wheel)
{
}

int mirrorwheel_facetsurfacedistortion::model_type() const
{
    return scanmech_mirrorwheel_facetsurfacedistortion;
}

void mirrorwheel_facetsurfacedistortion::prepare() { prepare_surface(false); }

mirrorwheel_facetsurfacedistortion_D::mirrorwheel_facetsurfacedistortion_D(
    const mirrorwheel& wheel)
    : mirrorwheel_facetsurface_distortion(wheel)
{
}

int mirrorwheel_facetsurfacedistortion_D::model_type() const
{
    return scanmech_mirrorwheel_facetsurfacedistortion_D;
}

void mirrorwheel_facetsurfacedistortion_D::prepare() { prepare_surface(true); }

} // namespace scanlib
