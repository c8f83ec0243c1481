#pragma once

// Small vector and rotation algebra of the scan-mechanism models. Every
// formula keeps its order of operations as written, so beams come out
// bit for bit the same on every build; that is why this is plain code and
// not a general linear-algebra library.

#include <bit>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace scanlib {

// The same value as acos(-1), without depending on static initialisation order.
inline constexpr double pi = std::numbers::pi;

struct vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend bool operator==(const vector3&, const vector3&) = default;
};

inline vector3 operator+(const vector3& a, const vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vector3 operator-(const vector3& a, const vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vector3 operator-(const vector3& a) { return {-a.x, -a.y, -a.z}; }
inline vector3 operator*(double s, const vector3& v) { return {s * v.x, s * v.y, s * v.z}; }
inline vector3 operator*(const vector3& v, double s) { return {v.x * s, v.y * s, v.z * s}; }
inline vector3 operator/(const vector3& v, double s) { return {v.x / s, v.y / s, v.z / s}; }
inline vector3& operator+=(vector3& a, const vector3& b) { return a = a + b; }

inline double dot(const vector3& a, const vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vector3 cross(const vector3& a, const vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(const vector3& v);

// Rotation about the z axis with a precomputed sine and cosine.
inline vector3 rotate_z(const vector3& v, double sine, double cosine)
{
    return {v.x * cosine - v.y * sine, v.x * sine + v.y * cosine, v.z};
}

// Rotation as a quaternion, w first; products are Hamilton products.
struct quaternion {
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend bool operator==(const quaternion&, const quaternion&) = default;
};

quaternion operator*(const quaternion& a, const quaternion& b);
inline quaternion conj(const quaternion& q) { return {q.w, -q.x, -q.y, -q.z}; }

struct sine_cosine {
    double sine;
    double cosine;
};

// Sine and cosine through the tangent of the half angle, taken on the side
// away from pi so that it stays finite; an angle of exactly 0 gives (0, 1).
sine_cosine sin_cos(double angle);

// sin_cos of angles that come back: a shot's angles are encoder counts times a
// unit, so a scan meets the same few thousand angles again and again. A slot
// keeps the exact angle it was computed for, so a hit gives what sin_cos gives
// (0 and -0 compare equal and both give (0, 1)). The slots are allocated at the
// first call; a copy starts empty, as its contents follow from the angles alone.
class sin_cos_cache {
public:
    sin_cos_cache() = default;
    sin_cos_cache(const sin_cos_cache&) {}
    sin_cos_cache& operator=(const sin_cos_cache&) { return *this; }

    sine_cosine operator()(double angle)
    {
        if (slots.empty())
            slots.assign(slot_count, slot{});
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(angle);
        slot& s = slots[((bits ^ (bits >> 32)) * 0x9E3779B97F4A7C15u) >> (64 - slot_bits)];
        if (!(s.angle == angle)) {
            s.angle = angle;
            s.value = sin_cos(angle);
        }
        return s.value;
    }

    // For an angle that mostly is the one asked for before, as a frame angle is
    // for a whole scan line: that angle is tried before the slots, with the
    // same comparison as theirs.
    const sine_cosine& repeated(double angle)
    {
        if (!(angle == last_angle)) [[unlikely]]
            remember(angle);
        return last_value;
    }

private:
    void remember(double angle);

    static constexpr int slot_bits = 11;
    static constexpr std::size_t slot_count = std::size_t{1} << slot_bits;
    struct slot {
        double angle = std::numeric_limits<double>::quiet_NaN(); // matches no angle
        sine_cosine value{0.0, 1.0};
    };
    std::vector<slot> slots;
    double last_angle = std::numeric_limits<double>::quiet_NaN();
    sine_cosine last_value{0.0, 1.0};
};

// v rotated by angle about the axis k (k is expected to be unit length).
vector3 rotate_about_axis(const vector3& v, const vector3& k, double angle);

// A fixed vector N turning about a fixed unit axis a, split so that the turned
// vector is axial + cos(angle) radial + sin(angle) tangential. Mirror wheels
// also keep the facet plane's distance here.
struct facet_rotation {
    vector3 axial;
    vector3 radial;
    vector3 tangential;
    double dist = 0.0;

    vector3 turned(const sine_cosine& sc) const
    {
        return axial + sc.cosine * radial + sc.sine * tangential;
    }
};

facet_rotation make_facet_rotation(const vector3& normal, const vector3& axis, double dist = 0.0);

// The axis is normalised by its length; an angle of 0 gives exactly (1, 0, 0, 0).
quaternion quaternion_from_axis_angle(double angle, const vector3& axis);

// Rotation about x by ax, then about y by ay, then about z by az.
quaternion quaternion_from_angles(double ax, double ay, double az);

// v rotated by the unit quaternion q.
vector3 rotate_by_quaternion(const quaternion& q, const vector3& v);

} // namespace scanlib
