#pragma once

// The beam model interface: encoder counts of one laser shot in, beam origin
// and direction (scanner frame, metres) out, and from a range a point on the
// beam. Models write their beam into two vectors owned by the caller, so a
// chain of models built from each other all feed the same caller state.

#include "scanmech/geometry.hpp"

#include <cstdint>
#include <iosfwd>

namespace scanlib {

// Model type ids; 6 is unused.
enum scanmech_type : int {
    scanmech_unknown = 0,
    scanmech_mirrorwheel = 1,
    scanmech_wedge = 2,
    scanmech_mirrorwheel_exitpane = 3,
    scanmech_mirrorwheel_deflection = 4,
    scanmech_mirrorwheel_biaxial = 5,
    scanmech_mirrorwheel_nodding = 7,
    scanmech_gimbalmountmirror = 8,
    scanmech_mirrorwheel_deflection_windowdistortion = 9,
    scanmech_mirrorwheel_windowdistortion = 10,
    scanmech_wedge_scanconedistortion = 11,
    scanmech_mirrorwheel_scanconedistortion = 12,
    scanmech_mirrorwheel_facetsurfacedistortion = 13,
    scanmech_mirrorwheel_facetsurfacedistortion_D = 14,
    scanmech_mirrorwheel_fanbeam = 15,
};

class scanmech {
public:
    scanmech(vector3* beam_origin, vector3* beam_direction);
    scanmech(const scanmech&) = default;
    scanmech& operator=(const scanmech&) = default;
    virtual ~scanmech() = default;

    virtual int model_type() const;
    virtual unsigned facet_count() const;
    virtual void compute_beam(std::uint32_t facet, double line_angle, double frame_angle);
    virtual void set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                            std::uint32_t facet_or_channel);
    // The point at range along the beam of the last compute_beam. Inline, so
    // that a caller can take this version without a call when the model has
    // not replaced it (the compiler checks the model's table for it first).
    virtual void point_at_range(vector3& point, double range) const
    {
        point = *beam_origin + range * *beam_direction;
    }

    // Derives the angle units from the circle counts; run after the parameters
    // are set and before the first set_counts.
    void prepare();

    vector3* beam_origin;
    vector3* beam_direction;
    double line_angle_unit = 0.0;
    double frame_angle_unit = 0.0;
    std::int32_t facet_index = 0;
    double line_angle = 0.0;
    double frame_angle = 0.0;
    double line_sin = 0.0;
    double line_cos = 1.0;
    double frame_sin = 0.0;
    double frame_cos = 1.0;
    // Carried for the point-cloud engine; the models themselves do not use it.
    double range_unit = 0.0;
    std::uint32_t line_circle_count = 0xFFFFFFFF;
    std::uint32_t frame_circle_count = 0xFFFFFFFF;

protected:
    // The sine and cosine of the line and frame angles of the shots so far.
    sin_cos_cache line_sin_cos;
    sin_cos_cache frame_sin_cos;
};

// The JSON type name of a model type id ("unknown" for the base model);
// nullptr for an id without a JSON form.
const char* scanmech_json_name(int model_type);

// A model's parameters as JSON: one object member named by the model's JSON
// type name. Reading fills the model passed in, which decides the member read,
// and then prepares it; the property tree's errors pass through unchanged.
std::istream& operator>>(std::istream& in, scanmech& model);
// Pretty-printed; a model type without a JSON form writes an empty document.
std::ostream& operator<<(std::ostream& out, const scanmech& model);

} // namespace scanlib
