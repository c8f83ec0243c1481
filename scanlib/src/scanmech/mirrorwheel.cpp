#include "scanmech/mirrorwheel.hpp"

#include "exceptions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <typeinfo>

namespace scanlib {
namespace {

// A laser bit for bit.
std::array<std::uint64_t, 6> bits_of(const vector3& origin, const vector3& direction)
{
    return {std::bit_cast<std::uint64_t>(origin.x),    std::bit_cast<std::uint64_t>(origin.y),
            std::bit_cast<std::uint64_t>(origin.z),    std::bit_cast<std::uint64_t>(direction.x),
            std::bit_cast<std::uint64_t>(direction.y), std::bit_cast<std::uint64_t>(direction.z)};
}

} // namespace

// --- reflection_cache ----------------------------------------------------------

reflection_cache& reflection_cache::operator=(const reflection_cache& other)
{
    if (this != &other) {
        forget();
        ready = false;
        laser_held = false;
        for_counts = false;
        point_tables();
    }
    return *this;
}

void reflection_cache::reset(const vector3& laser_origin, const vector3& laser_direction,
                             bool counts_find_beams)
{
    forget();
    ready = true;
    laser_held = true;
    for_counts = counts_find_beams;
    laser_bits = bits_of(laser_origin, laser_direction);
    point_tables();
}

void reflection_cache::follow_laser(const vector3& laser_origin, const vector3& laser_direction)
{
    laser_held = ready && bits_of(laser_origin, laser_direction) == laser_bits;
    point_tables();
}

void reflection_cache::point_tables()
{
    table = laser_held && slots ? slots.get() : &no_slots;
    slot_mask = table == &no_slots ? 0 : slot_count - 1;
    counts_table = for_counts ? table : &no_slots;
    counts_mask = for_counts ? slot_mask : 0;
}

void reflection_cache::forget()
{
    if (slots)
        std::fill_n(slots.get(), slot_count, kept_reflection{});
}

inline kept_reflection* reflection_cache::find(std::uint32_t key, std::uint32_t facet,
                                               double angle)
{
    kept_reflection& s = table[key & slot_mask];
    if (s.facet != facet || s.angle_bits != std::bit_cast<std::uint64_t>(angle))
        return nullptr;
    return &s;
}

inline const kept_reflection* reflection_cache::beam_in(const kept_reflection& s,
                                                        std::uint32_t facet, double angle,
                                                        double frame_angle)
{
    if (s.beam_facet != facet || s.angle_bits != std::bit_cast<std::uint64_t>(angle) ||
        s.frame_bits != std::bit_cast<std::uint64_t>(frame_angle))
        return nullptr;
    return &s;
}

inline const kept_reflection* reflection_cache::find_beam(std::uint32_t key, std::uint32_t facet,
                                                          double angle, double frame_angle) const
{
    return beam_in(table[key & slot_mask], facet, angle, frame_angle);
}

inline const kept_reflection* reflection_cache::find_beam_for_counts(std::uint32_t key,
                                                                     std::uint32_t facet,
                                                                     double angle,
                                                                     double frame_angle) const
{
    return beam_in(counts_table[key & counts_mask], facet, angle, frame_angle);
}

kept_reflection* reflection_cache::keep(std::uint32_t key, std::uint32_t facet, double angle,
                                        const facet_reflection& reflection)
{
    if (!laser_held)
        return nullptr;
    if (!slots) {
        if (!dropped_first) {
            dropped_first = true;
            return nullptr;
        }
        slots = std::make_unique<kept_reflection[]>(slot_count);
        point_tables();
    }
    kept_reflection& s = table[key & slot_mask];
    s = kept_reflection{};
    s.angle_bits = std::bit_cast<std::uint64_t>(angle);
    s.facet = facet;
    s.reflection = reflection;
    return &s;
}

void reflection_cache::keep_beam(kept_reflection& kept, double frame_angle,
                                 const sine_cosine& frame, const vector3& beam_direction,
                                 const vector3& beam_origin)
{
    kept.frame_bits = std::bit_cast<std::uint64_t>(frame_angle);
    kept.frame = frame;
    kept.beam_direction_x = beam_direction.x;
    kept.beam_direction_y = beam_direction.y;
    kept.beam_origin_x = beam_origin.x;
    kept.beam_origin_y = beam_origin.y;
    kept.beam_facet = kept.facet;
}

// --- mirrorwheel ---------------------------------------------------------------

mirrorwheel::mirrorwheel(const scanmech& base) : scanmech(base), facets{facet{{1, 0, 0}, 0.0}}
{
    // Unprepared, set_counts would divide by zero counts per facet and
    // compute_beam read facet records that are not there.
    prepare();
}

int mirrorwheel::model_type() const { return scanmech_mirrorwheel; }

void mirrorwheel::set_laser_origin(const vector3& origin)
{
    laser_origin_ = origin;
    reflections.follow_laser(laser_origin_, laser_direction_);
}

void mirrorwheel::set_laser_direction(const vector3& direction)
{
    laser_direction_ = direction;
    reflections.follow_laser(laser_origin_, laser_direction_);
}

unsigned mirrorwheel::facet_count() const { return static_cast<unsigned>(facets.size()); }

void mirrorwheel::prepare()
{
    scanmech::prepare();
    // Both values come from the scan; set_counts divides by them.
    if (facets.empty())
        throw scanlib_exception("mirrorwheel::prepare: mirror wheel without facets");
    if (line_circle_count / facets.size() == 0)
        throw scanlib_exception(
            "mirrorwheel::prepare: fewer line counts per revolution than facets");
    counts_per_facet = static_cast<std::uint32_t>(line_circle_count / facets.size());
    origin_offset = laser_origin_ - mirror_axis_origin;
    facet_rotations.resize(facets.size());
    facet_records = static_cast<std::uint32_t>(facet_rotations.size());
    for (std::size_t i = 0; i < facets.size(); ++i)
        facet_rotations[i] = make_facet_rotation(facets[i].normal, mirror_axis_direction,
                                                 facets[i].dist);
    // The wheel's own set_counts takes the kept beams where the model's
    // compute_beam is this class's; a derived model's prepare runs this with
    // the model's own type.
    reflections.reset(laser_origin_, laser_direction_, typeid(*this) == typeid(mirrorwheel));
}

void mirrorwheel::store_counts(std::uint32_t line_count, std::uint32_t frame_count,
                               in_facet_remainder kind)
{
    // One division gives the facet's number from count 0 on and the count
    // within the facet. The facet records, not the facet list, bound the
    // index: a failed reload of the parameters may have changed the list
    // without a new prepare.
    const std::uint32_t facet_number = line_count / counts_per_facet;
    const std::uint32_t within = line_count % counts_per_facet;
    facet_index = static_cast<std::int32_t>(facet_number % facet_records);
    // The in-facet count less line_angle_0 is signed, so a count below
    // line_angle_0 gives a negative angle. Taken as signed 32-bit numbers, the
    // remainder is the unsigned one while the count and the counts per facet
    // are below 2^31. Past that it is taken in 64 bits, where the signed
    // INT32_MIN % -1 (a revolution of 2^32 - 1 counts) is 0 instead of a trap;
    // the offset wraps as 32-bit two's complement arithmetic does.
    const std::int64_t remainder =
        kind == in_facet_remainder::unsigned_32 || (line_count | counts_per_facet) >> 31 == 0
            ? std::int64_t{within}
            : static_cast<std::int64_t>(static_cast<std::int32_t>(line_count)) %
                  static_cast<std::int32_t>(counts_per_facet);
    const auto in_facet = static_cast<std::int32_t>(static_cast<std::uint32_t>(remainder) -
                                                    static_cast<std::uint32_t>(line_angle_0));
    line_angle = in_facet * line_angle_unit;
    frame_angle = frame_count * frame_angle_unit;
    // The facet's first count plus the in-facet count: distinct for the counts
    // of a revolution below 2^31, and consecutive for consecutive counts.
    reflection_key = static_cast<std::uint32_t>(facet_index) * counts_per_facet +
                     static_cast<std::uint32_t>(in_facet);
}

// Out of line: a scan's reflections are nearly all found in the cache.
[[gnu::noinline]] kept_reflection* mirrorwheel::compute_reflection(std::uint32_t facet,
                                                                 double theta)
{
    facet_reflection& r = computed;
    r.line = line_sin_cos(theta);
    const facet_rotation& rotation = facet_rotations[facet];
    r.facet_normal = rotation.turned(r.line);
    const vector3& n = r.facet_normal;
    r.reflected_direction = laser_direction_ - 2 * dot(n, laser_direction_) * n;
    r.reflected_origin = laser_origin_ - 2 * (dot(n, origin_offset) - rotation.dist) * n;
    return reflections.keep(reflection_key, facet, theta, r);
}

// Inline, as the ones below: the caller then takes the reflection as found
// instead of reading it back from the members just stored (a load whose width
// differs from the stores' waits for them to reach the cache).
[[gnu::always_inline]] inline facet_reflection
mirrorwheel::store_reflection(const facet_reflection& found)
{
    const vector3 direction = found.reflected_direction;
    const vector3 origin = found.reflected_origin;
    const vector3 normal = found.facet_normal;
    const sine_cosine line = found.line;
    reflected_direction = direction;
    reflected_origin = origin;
    facet_normal = normal;
    line_sin = line.sine;
    line_cos = line.cosine;
    return {direction, origin, normal, line};
}

[[gnu::always_inline]] inline facet_reflection mirrorwheel::reflect_in_facet(std::uint32_t facet,
                                                                             double theta)
{
    const kept_reflection* found = reflections.find(reflection_key, facet, theta);
    if (found != nullptr)
        return store_reflection(found->reflection);
    compute_reflection(facet, theta);
    return store_reflection(computed);
}

[[gnu::always_inline]] inline void mirrorwheel::beam_in_frame(const facet_reflection& found,
                                                              const sine_cosine& frame_found)
{
    const sine_cosine frame = frame_found;
    const facet_reflection r = store_reflection(found);
    frame_sin = frame.sine;
    frame_cos = frame.cosine;
    *beam_direction = rotate_z(r.reflected_direction, frame.sine, frame.cosine);
    *beam_origin = rotate_z(r.reflected_origin, frame.sine, frame.cosine);
}

[[gnu::always_inline]] inline void mirrorwheel::take_kept_beam(const kept_reflection& found)
{
    const sine_cosine frame = found.frame;
    const double direction_x = found.beam_direction_x;
    const double direction_y = found.beam_direction_y;
    const double origin_x = found.beam_origin_x;
    const double origin_y = found.beam_origin_y;
    const facet_reflection r = store_reflection(found.reflection);
    frame_sin = frame.sine;
    frame_cos = frame.cosine;
    *beam_direction = {direction_x, direction_y, r.reflected_direction.z};
    *beam_origin = {origin_x, origin_y, r.reflected_origin.z};
}

// The frame angle mostly stays for many shots, and a line of them meets the
// same reflections again: the beam a reflection gave for the frame angle is
// taken as it was kept.
void mirrorwheel::compute_beam(std::uint32_t facet, double theta, double phi)
{
    // Nearly every shot finds its beam; that way calls nothing, and so saves
    // no registers.
    const kept_reflection* found = reflections.find_beam(reflection_key, facet, theta, phi);
    if (found != nullptr) [[likely]]
        take_kept_beam(*found);
    else
        compute_beam_after_miss(facet, theta, phi);
}

[[gnu::noinline]] void mirrorwheel::compute_beam_after_miss(std::uint32_t facet, double theta,
                                                          double phi)
{
    const sine_cosine frame = frame_sin_cos.repeated(phi);
    kept_reflection* kept = reflections.find(reflection_key, facet, theta);
    if (kept != nullptr) {
        beam_in_frame(kept->reflection, frame);
    } else {
        kept = compute_reflection(facet, theta);
        beam_in_frame(computed, frame);
    }
    if (kept != nullptr)
        reflection_cache::keep_beam(*kept, phi, frame, *beam_direction, *beam_origin);
}

void mirrorwheel::set_counts(std::uint32_t line_count, std::uint32_t frame_count, std::uint32_t)
{
    store_counts(line_count, frame_count);
    const auto facet = static_cast<std::uint32_t>(facet_index);
    // What compute_beam does first, without the call, while it is this
    // class's: the cache finds nothing here for a derived model.
    if (const kept_reflection* found =
            reflections.find_beam_for_counts(reflection_key, facet, line_angle, frame_angle))
        [[likely]]
        take_kept_beam(*found);
    else if (reflections.counts_find_beams())
        compute_beam_after_miss(facet, line_angle, frame_angle);
    else
        compute_beam(facet, line_angle, frame_angle);
}

// --- mirrorwheel_exitpane ------------------------------------------------------

mirrorwheel_exitpane::mirrorwheel_exitpane(const mirrorwheel& wheel) : mirrorwheel(wheel) {}

int mirrorwheel_exitpane::model_type() const { return scanmech_mirrorwheel_exitpane; }

void mirrorwheel_exitpane::prepare()
{
    mirrorwheel::prepare();
    const double index = exit_pane_index;
    pane_k = (1 - index) * (1 + index);
    pane_offset = exit_pane_thickness * exit_pane_direction;
    const double e[3] = {exit_pane_direction.x, exit_pane_direction.y, exit_pane_direction.z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            pane_matrix[3 * i + j] = exit_pane_thickness * ((i == j ? pane_k : 0.0) - e[i] * e[j]);
}

void mirrorwheel_exitpane::compute_beam(std::uint32_t facet, double theta, double phi)
{
    mirrorwheel::compute_beam(facet, theta, phi);
    const vector3& r = reflected_direction;
    const double c = dot(r, exit_pane_direction);
    const double w = std::sqrt(c * c - pane_k);
    const auto& m = pane_matrix;
    const vector3 mr{m[0] * r.x + m[1] * r.y + m[2] * r.z, m[3] * r.x + m[4] * r.y + m[5] * r.z,
                     m[6] * r.x + m[7] * r.y + m[8] * r.z};
    const vector3 shift = mr / w + pane_offset;
    *beam_origin += rotate_z(shift, frame_sin, frame_cos);
}

// --- mirrorwheel_deflection ----------------------------------------------------

mirrorwheel_deflection::mirrorwheel_deflection(const mirrorwheel& wheel) : mirrorwheel(wheel) {}

int mirrorwheel_deflection::model_type() const { return scanmech_mirrorwheel_deflection; }

void mirrorwheel_deflection::prepare()
{
    mirrorwheel::prepare();
    const vector3& d = deflection_mirror_direction;
    const double n = static_cast<double>(facets.size());
    facet_phase = std::atan2(-d.y, -d.z) + pi / n + 4 * pi;
    facet_factor = n / (2 * pi);
    mirror_offset = 2 * dot(d, deflection_mirror_origin) * d;
}

void mirrorwheel_deflection::set_counts(std::uint32_t line_count, std::uint32_t frame_count,
                                        std::uint32_t)
{
    line_angle = line_count * line_angle_unit;
    // The wheel turns on past a full revolution: the phase is taken modulo one
    // revolution into [0, 2 pi), so the facet stays in [0, facets) for any count.
    double phase = std::fmod(facet_phase - line_angle, 2 * pi);
    if (phase < 0)
        phase += 2 * pi;
    const double position = phase * facet_factor;
    const std::size_t n = facet_rotations.size();
    std::size_t facet = 0; // a non-finite angle has no facet; its beam is NaN anyway
    if (position >= 0 && position < static_cast<double>(n))
        facet = static_cast<std::size_t>(position);
    else if (position >= static_cast<double>(n))
        facet = n - 1; // rounding just below a full turn
    facet_index = static_cast<std::int32_t>(facet);
    frame_angle = frame_count * frame_angle_unit;
    reflection_key = line_count;
    compute_beam(static_cast<std::uint32_t>(facet_index), line_angle, frame_angle);
}

void mirrorwheel_deflection::compute_beam(std::uint32_t facet, double theta, double phi)
{
    mirrorwheel::compute_beam(facet, theta, phi);
    const vector3& d = deflection_mirror_direction;
    *beam_direction += rotate_z(-2 * dot(d, reflected_direction) * d, frame_sin, frame_cos);
    *beam_origin += rotate_z(-2 * dot(d, reflected_origin) * d + mirror_offset, frame_sin, frame_cos);
}

// --- mirrorwheel_biaxial -------------------------------------------------------

mirrorwheel_biaxial::mirrorwheel_biaxial(const mirrorwheel& wheel) : mirrorwheel(wheel) {}

int mirrorwheel_biaxial::model_type() const { return scanmech_mirrorwheel_biaxial; }

void mirrorwheel_biaxial::prepare()
{
    mirrorwheel::prepare();
    if (biaxial_shift.empty()) {
        shift_range_max = 0;
        return;
    }
    shift_range_max = biaxial_shift.back().range;
    shift_step = shift_range_max / table_size;
    shift_table.clear();
    shift_table.reserve(table_size);
    // Up to the first pair's range the shift is constant; the segment moves on
    // at most one pair per table entry.
    double r0 = 0;
    double s0 = biaxial_shift.front().shift;
    double r1 = biaxial_shift.front().range;
    double s1 = biaxial_shift.front().shift;
    std::size_t next = 1;
    double x = 0;
    for (int k = 0; k < table_size; ++k) {
        // Two pairs at one range make a step: the later shift holds from there.
        shift_table.push_back(r1 == r0 ? s1 : ((x - r0) * s1 + (r1 - x) * s0) / (r1 - r0));
        x += shift_step;
        if (x > r1) {
            r0 = r1;
            s0 = s1;
            if (next < biaxial_shift.size()) {
                r1 = biaxial_shift[next].range;
                s1 = biaxial_shift[next].shift;
                ++next;
            } else {
                r1 = r1 + 1;
                s1 = 0;
            }
        }
    }
}

void mirrorwheel_biaxial::compute_beam(std::uint32_t facet, double theta, double phi)
{
    mirrorwheel::compute_beam(facet, theta, phi);
    const vector3& a = aperture_direction;
    const vector3& n = facet_normal;
    shift_direction = rotate_z(a - 2 * dot(n, a) * n, frame_sin, frame_cos);
}

void mirrorwheel_biaxial::point_at_range(vector3& point, double range) const
{
    scanmech::point_at_range(point, range);
    if (!(range > 0 && range < shift_range_max))
        return;
    const double position = range / shift_step;
    // Only a finite position inside the table becomes an index.
    if (!(position >= 0 && position < static_cast<double>(shift_table.size()) - 1))
        return;
    const auto k = static_cast<std::size_t>(position);
    const double f = std::fmod(range, shift_step) / shift_step;
    const double shift = f * shift_table[k + 1] + (1 - f) * shift_table[k];
    point += shift * shift_direction;
}

// --- mirrorwheel_nodding -------------------------------------------------------

mirrorwheel_nodding::mirrorwheel_nodding(const mirrorwheel& wheel) : mirrorwheel(wheel) {}

int mirrorwheel_nodding::model_type() const { return scanmech_mirrorwheel_nodding; }

void mirrorwheel_nodding::prepare()
{
    mirrorwheel::prepare();
    nodding_rotation =
        make_facet_rotation(nodding_facet.normal, nodding_axis_direction, nodding_facet.dist);
}

void mirrorwheel_nodding::compute_beam(std::uint32_t facet, double theta, double phi)
{
    const sine_cosine frame = frame_sin_cos.repeated(phi);
    frame_sin = frame.sine;
    frame_cos = frame.cosine;
    const facet_reflection reflection = reflect_in_facet(facet, theta);
    const vector3& r = reflection.reflected_direction;
    const vector3& p = reflection.reflected_origin;
    const vector3 m = nodding_rotation.turned(frame);
    *beam_direction = r - 2 * dot(m, r) * m;
    *beam_origin = p - 2 * (dot(p - nodding_axis_origin, m) - nodding_rotation.dist) * m;
}

// --- mirrorwheel_fanbeam -------------------------------------------------------

mirrorwheel_fanbeam::mirrorwheel_fanbeam(const mirrorwheel& wheel)
    : mirrorwheel(wheel), base_direction(laser_direction())
{
}

int mirrorwheel_fanbeam::model_type() const { return scanmech_mirrorwheel_fanbeam; }

void mirrorwheel_fanbeam::prepare()
{
    mirrorwheel::prepare();
    base_direction = laser_direction();
    channel_directions.clear();
    channel_directions.reserve(rotation_angles.size());
    for (const rotation_angle_pair& a : rotation_angles) {
        vector3 v = rotate_about_axis(base_direction, rotation_axis_0, a.alpha_0);
        v = rotate_about_axis(v, rotation_axis_1, a.alpha_1);
        channel_directions.push_back(v);
    }
}

void mirrorwheel_fanbeam::compute_beam(std::uint32_t facet, double theta, double phi)
{
    set_laser_direction(base_direction);
    mirrorwheel::compute_beam(facet, theta, phi);
}

void mirrorwheel_fanbeam::select_channel(std::uint32_t index, std::uint32_t group)
{
    // Both numbers come from the shot packet. In 64 bits the sum cannot wrap:
    // (2^32 - 1)^2 + 2^32 - 1 < 2^64.
    const std::uint64_t channel = std::uint64_t{group} * num_angles_0 + index;
    if (channel >= channel_directions.size())
        throw scanlib_exception("mirrorwheel_fanbeam::select_channel: channel index out of range");
    set_laser_direction(channel_directions[channel]);
    mirrorwheel::compute_beam(static_cast<std::uint32_t>(facet_index), line_angle, frame_angle);
    // The parameter stays the base direction, so that saving the parameters
    // after a channel and preparing again keeps the fan where it was.
    set_laser_direction(base_direction);
}

} // namespace scanlib
