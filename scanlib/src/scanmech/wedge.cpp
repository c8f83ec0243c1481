/*
 * Computes the outgoing laser beam of two scanner models from their encoder counts. For each
 * model, prepare() must run after the parameters are set and before set_counts, because it caches
 * the rotations and offsets that compute_beam reads. set_counts turns counts into angles, stores
 * them and calls compute_beam, which writes the beam's direction and origin through beam_direction
 * and beam_origin. The wedge traces refraction through two plane faces, and the gimbal mirror
 * reflects the laser off a plane turned about two axes.
 */
#include "scanmech/wedge.hpp"

#include <cmath>

namespace scanlib {

// --- wedge ---------------------------------------------------------------------

wedge::wedge(const scanmech& base) : scanmech(base) {}

int wedge::model_type() const { return scanmech_wedge; }

void wedge::prepare()
{
    scanmech::prepare();
    facet1_rotation = make_facet_rotation(facet1_direction, wedge_axis_direction);
    facet2_rotation = make_facet_rotation(facet2_direction, wedge_axis_direction);
    // n² − 1 is the constant under both square roots of the vector form of Snell's law in
    // compute_beam.
    index_term = refraction_index * refraction_index - 1;
    axis_offset = wedge_axis_origin - laser_origin;
    // A point of the exit face, relative to the laser origin: the wedge axis origin moved
    // facet_distance back along the axis.
    facet2_offset = axis_offset - facet_distance * wedge_axis_direction;
}

void wedge::set_counts(std::uint32_t line_count, std::uint32_t, std::uint32_t facet_or_channel)
{
    facet_index = static_cast<std::int32_t>(facet_or_channel);
    frame_angle = 0;
    // Example: line_count 4 with a line_angle_unit of 0.25 gives a line_angle of 1.0. The frame
    // count plays no part.
    line_angle = line_count * line_angle_unit;
    compute_beam(facet_or_channel, line_angle, 0);
}

void wedge::compute_beam(std::uint32_t, double theta, double)
{
    const sine_cosine line = line_sin_cos(theta);
    line_sin = line.sine;
    line_cos = line.cosine;
    const vector3 f = facet1_rotation.turned(line);
    const vector3 g = facet2_rotation.turned(line);

    // Refraction into the wedge at the entry face ...
    const vector3& l = laser_direction;
    const double c = dot(f, l);
    // Distance along the laser to the entry face, the plane through the wedge axis origin with
    // normal f. c is zero when the laser runs parallel to that face.
    const double t1 = dot(f, axis_offset) / c;
    const vector3 x1 = laser_origin + t1 * l;
    const vector3 inside = l - (c + std::sqrt(c * c + index_term)) * f;

    // ... and out of it at the exit face.
    const double h = dot(inside, g);
    // facet2_offset − t1·l is the exit-face point relative to the entry point x1, so t2 is
    // measured from x1 along the refracted ray.
    const double t2 = dot(g, facet2_offset - t1 * l) / h;
    const vector3 x2 = x1 + t2 * inside;
    const vector3 out = inside + (std::sqrt(h * h - index_term) - h) * g;

    // Back along the outgoing beam by the optical path, so that a range counts
    // from the laser origin.
    *beam_direction = out;
    *beam_origin = x2 - (norm(t1 * l) + refraction_index * norm(t2 * inside)) * out;
}

// --- gimbalmountmirror ---------------------------------------------------------

gimbalmountmirror::gimbalmountmirror(const scanmech& base) : scanmech(base) {}

int gimbalmountmirror::model_type() const { return scanmech_gimbalmountmirror; }

void gimbalmountmirror::prepare()
{
    scanmech::prepare();
    mirror_rotation = make_facet_rotation(facet_direction, line_mirror_axis_direction);
}

void gimbalmountmirror::set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                                   std::uint32_t)
{
    facet_index = 0;
    line_angle = line_count * line_angle_unit;
    frame_angle = frame_count * frame_angle_unit;
    compute_beam(0, line_angle, frame_angle);
}

void gimbalmountmirror::compute_beam(std::uint32_t, double theta, double phi)
{
    const sine_cosine line = line_sin_cos(theta);
    line_sin = line.sine;
    line_cos = line.cosine;
    // The line mirror's normal. e is the mirror plane's offset along it, measured from the frame
    // axis origin.
    const vector3 m = mirror_rotation.turned(line);
    const double e =
        dot(m, facet_distance * m + line_mirror_axis_origin - frame_mirror_axis_origin);

    const sine_cosine frame = frame_sin_cos(phi);
    frame_sin = frame.sine;
    frame_cos = frame.cosine;
    // Rodrigues' formula gives k as m turned by phi about the frame axis b, which is taken as unit
    // length. k is the mirror normal after both rotations.
    const vector3& b = frame_mirror_axis_direction;
    const vector3 k =
        m * frame.cosine + cross(b, m) * frame.sine + b * dot(b, m) * (1 - frame.cosine);

    const vector3& l = laser_direction;
    *beam_direction = l - 2 * dot(k, l) * k;
    // p lies on the turned mirror plane. The origin becomes the laser origin's mirror image in
    // that plane, so the reflected ray keeps the laser's path length.
    const vector3 p = frame_mirror_axis_origin + e * k;
    const vector3& o = laser_origin;
    *beam_origin = o + 2 * dot(k, p - o) * k;
}

} // namespace scanlib
