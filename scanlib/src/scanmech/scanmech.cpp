/*
 * Base beam model: set_counts turns encoder counts into line and frame angles and calls the
 * virtual compute_beam, so an overriding model gets them too; the base beam has the line angle as
 * polar angle from z and the frame angle as azimuth. prepare must run first to set the angle
 * units.
 */
#include "scanmech/scanmech.hpp"

namespace scanlib {

scanmech::scanmech(vector3* origin, vector3* direction)
    : beam_origin(origin), beam_direction(direction)
{
    *beam_origin = {};
    *beam_direction = {};
}

int scanmech::model_type() const { return scanmech_unknown; }

unsigned scanmech::facet_count() const { return 0; }

void scanmech::compute_beam(std::uint32_t, double theta, double phi)
{
    const sine_cosine line = line_sin_cos(theta);
    const sine_cosine frame = frame_sin_cos(phi);
    line_sin = line.sine;
    line_cos = line.cosine;
    frame_sin = frame.sine;
    frame_cos = frame.cosine;
    *beam_origin = {};
    *beam_direction = {line.sine * frame.cosine, line.sine * frame.sine, line.cosine};
}

void scanmech::set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                          std::uint32_t facet_or_channel)
{
    facet_index = static_cast<std::int32_t>(facet_or_channel);
    // With line_circle_count 4, the unit is pi/2 and count 3 gives 3pi/2.
    line_angle = line_count * line_angle_unit;
    frame_angle = frame_count * frame_angle_unit;
    compute_beam(facet_or_channel, line_angle, frame_angle);
}

void scanmech::prepare()
{
    line_angle_unit = 2 * pi / line_circle_count;
    frame_angle_unit = 2 * pi / frame_circle_count;
}

} // namespace scanlib
