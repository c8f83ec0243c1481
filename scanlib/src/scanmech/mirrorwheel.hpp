#pragma once

// Rotating polygon mirror wheels: the plain wheel and the variants that add an
// exit pane, a fixed deflection mirror, a range-dependent receiver offset, a
// nodding second mirror or a fan of laser channels.

#include "scanmech/scanmech.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace scanlib {

// A mirror facet at wheel angle 0: the plane of points x with
// normal . (x - mirror_axis_origin) = dist.
struct facet {
    vector3 normal;
    double dist = 0.0;

    friend bool operator==(const facet&, const facet&) = default;
};

// The facet normal turned by a line angle and the laser reflected in it: all of
// a mirror wheel's beam before the frame rotation.
struct facet_reflection {
    // In the order of the members of mirrorwheel that hold them.
    vector3 reflected_direction;
    vector3 reflected_origin;
    vector3 facet_normal;
    sine_cosine line{0.0, 1.0};
};

// A slot of the reflection cache: a reflection kept for a facet and the bits
// of a line angle, and the beam it gave for the frame angle it was last
// turned by.
struct kept_reflection {
    static constexpr std::uint32_t no_facet = 0xFFFFFFFF; // no facet index: matches none

    // The line angle of the reflection and the frame angle of the beam, bit
    // for bit.
    std::uint64_t angle_bits = 0;
    std::uint64_t frame_bits = 0;
    std::uint32_t facet = no_facet;
    // The facet again once a beam is kept, no_facet before.
    std::uint32_t beam_facet = no_facet;
    facet_reflection reflection;
    sine_cosine frame{0.0, 1.0};
    // The beam's x and y; the frame rotation leaves z as reflected.
    double beam_direction_x = 0.0;
    double beam_direction_y = 0.0;
    double beam_origin_x = 0.0;
    double beam_origin_y = 0.0;
};

// The reflections of the (facet, line angle) pairs a scan meets again and
// again. A slot keeps the facet and the bits of the angle it was computed for,
// so a hit gives exactly what the computation gives; the slot is picked by a
// key, which may be any number, and works best when it tells a scan's pairs
// apart. A slot also keeps the beam of its reflection for the frame angle it
// was last turned by. The slots hold for the wheel as last reset and for the
// laser it had then. The laser changes only through its owner's setters,
// which tell the cache: while the laser points elsewhere (a fan-beam channel,
// or a parameter changed without a new prepare) nothing is found or kept, so
// a shot compares nothing of the laser. Nothing is kept before the first
// reset. The slots are allocated for the second reflection given to keep, the
// first one being dropped: a wheel that computes a single beam, as the
// geometry packet's set_counts does in a pass that computes no others, needs
// none. A copy, or a cache assigned another, starts empty and unreset: the
// wheel copied is prepared anew once its parameters are settled.
class reflection_cache {
public:
    reflection_cache() = default;
    reflection_cache(const reflection_cache&) {}
    reflection_cache& operator=(const reflection_cache& other);

    // Forgets every reflection; from now on the slots hold for this laser.
    // `counts_find_beams`: the owner's compute_beam is the plain wheel's, so
    // that its set_counts may take a beam found here in place of the call.
    void reset(const vector3& laser_origin, const vector3& laser_direction,
               bool counts_find_beams);
    // The owner's laser is now this one: the slots serve while it is the
    // laser of the last reset, bit for bit (a laser moved from 0 to -0 may
    // change the sign of a zero in a reflection).
    void follow_laser(const vector3& laser_origin, const vector3& laser_direction);

    // The kept reflection of the facet and line angle, or nullptr.
    kept_reflection* find(std::uint32_t key, std::uint32_t facet, double angle);
    // The same, only where it also keeps the beam for the frame angle (bit for
    // bit): what a shot asks first.
    const kept_reflection* find_beam(std::uint32_t key, std::uint32_t facet, double angle,
                                     double frame_angle) const;
    // find_beam for set_counts: nullptr unless reset with counts_find_beams.
    const kept_reflection* find_beam_for_counts(std::uint32_t key, std::uint32_t facet,
                                                double angle, double frame_angle) const;
    bool counts_find_beams() const { return for_counts; }
    // Keeps the reflection, without a beam; the slot that keeps it, nullptr
    // where nothing is kept.
    kept_reflection* keep(std::uint32_t key, std::uint32_t facet, double angle,
                          const facet_reflection& reflection);
    // Has a kept reflection keep its beam for the frame angle, whose sine and
    // cosine turned it.
    static void keep_beam(kept_reflection& kept, double frame_angle, const sine_cosine& frame,
                          const vector3& beam_direction, const vector3& beam_origin);

private:
    // The slot, where it keeps the beam of the facet and angles.
    static const kept_reflection* beam_in(const kept_reflection& slot, std::uint32_t facet,
                                          double angle, double frame_angle);
    void forget();
    // Points the tables at the slots where they serve, else at the empty one.
    void point_tables();

    // A revolution of up to this many line counts fits without two counts
    // sharing a slot.
    static constexpr int slot_bits = 12;
    static constexpr std::size_t slot_count = std::size_t{1} << slot_bits;
    std::unique_ptr<kept_reflection[]> slots;
    // The slots where they serve: allocated, and the laser the one reset
    // for; else a single empty slot of the cache's own, which matches no
    // facet index, so that a shot need not ask which.
    kept_reflection no_slots;
    kept_reflection* table = &no_slots;
    std::uint32_t slot_mask = 0;
    // The same for set_counts: the slots where it finds beams, else the empty
    // one.
    const kept_reflection* counts_table = &no_slots;
    std::uint32_t counts_mask = 0;
    bool for_counts = false;    // reset with counts_find_beams
    bool ready = false;         // reset since construction or assignment
    bool laser_held = false;    // ready, and the laser is the one reset for
    bool dropped_first = false; // the first reflection given to keep is dropped
    // The laser's origin and direction as reset, bit for bit.
    std::array<std::uint64_t, 6> laser_bits{};
};

class mirrorwheel : public scanmech {
public:
    // Takes the scanmech part of the current model, applies the wheel's
    // defaults and prepares the wheel, which set_counts needs: throws
    // scanlib_exception for a base without line counts.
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

    // The laser, a parameter: where its beam starts, and its unit direction
    // before the wheel. Set through these, which tell the kept reflections.
    const vector3& laser_origin() const { return laser_origin_; }
    const vector3& laser_direction() const { return laser_direction_; }
    void set_laser_origin(const vector3& origin);
    void set_laser_direction(const vector3& direction);

    std::uint32_t counts_per_facet = 0;
    vector3 origin_offset;
    std::vector<facet_rotation> facet_rotations;
    vector3 reflected_direction;
    vector3 reflected_origin;
    vector3 facet_normal;
    vector3 mirror_axis_origin;
    vector3 mirror_axis_direction{0, 1, 0};
    std::int32_t line_angle_0 = 0;
    std::vector<facet> facets;

protected:
    // facet_rotations.size(), which fits: prepare leaves no more facets than
    // line counts.
    std::uint32_t facet_records = 0;

    // How the remainder of the line count within a facet is taken: as signed
    // 32-bit numbers by the plain wheel and its optical variants, unsigned by
    // the distortion wheels. Either way the offset by line_angle_0 is signed.
    enum class in_facet_remainder { signed_32, unsigned_32 };

    // Stores facet_index, the in-facet line_angle and frame_angle of a shot,
    // and the reflection key of its facet and in-facet count.
    void store_counts(std::uint32_t line_count, std::uint32_t frame_count,
                      in_facet_remainder remainder = in_facet_remainder::signed_32);
    // The facet normal turned by the line angle and the laser reflected in it,
    // before any frame rotation; also stored in the members that hold them.
    facet_reflection reflect_in_facet(std::uint32_t facet, double line_angle);

    // Picks the reflection cache's slot for the next reflect_in_facet: set
    // from the counts of a shot, an integer that decides its facet and angle.
    std::uint32_t reflection_key = 0;

private:
    // Computes the reflection into `computed` and has the cache keep it; the
    // slot that keeps it, nullptr where nothing is kept.
    kept_reflection* compute_reflection(std::uint32_t facet, double line_angle);
    facet_reflection store_reflection(const facet_reflection& reflection);
    // Stores the reflection and the frame angle's sine and cosine and writes
    // the beam: the reflection turned by the frame angle.
    void beam_in_frame(const facet_reflection& reflection, const sine_cosine& frame);
    // Stores the kept reflection and frame sine and cosine and writes the kept
    // beam.
    void take_kept_beam(const kept_reflection& found);
    void compute_beam_after_miss(std::uint32_t facet, double line_angle, double frame_angle);

    vector3 laser_origin_;
    vector3 laser_direction_{0, 0, 1};
    reflection_cache reflections;
    // Where compute_reflection computes; the cache keeps a copy when it holds
    // for the laser.
    facet_reflection computed;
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
