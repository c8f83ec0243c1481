/*
 * The out-of-line vector and rotation helpers: vector length, the Hamilton product, sine and
 * cosine from the half-angle tangent, and building and applying rotations. sin_cos feeds
 * rotate_about_axis and quaternion_from_axis_angle, so every rotation built here shares its
 * rounding. sin_cos_cache::remember fills the cache's single remembered angle and leaves its slots
 * alone.
 */
#include "scanmech/geometry.hpp"

#include <cmath>

namespace scanlib {

double norm(const vector3& v) { return std::sqrt(dot(v, v)); }

quaternion operator*(const quaternion& a, const quaternion& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

sine_cosine sin_cos(double angle)
{
    if (angle == 0.0)
        return {0.0, 1.0};
    // Below pi/2 or above 3pi/2 the half angle stays away from pi/2, so tan stays finite. For
    // example, angle pi/3 gives t = tan(pi/6), so the sine is 2t/(1+t^2) = sqrt(3)/2 and the
    // cosine is (1-t^2)/(1+t^2) = 1/2.
    if (angle < pi / 2 || angle > 3 * pi / 2) {
        const double t = std::tan(angle / 2);
        const double t2 = t * t;
        return {2 * t / (1 + t2), (1 - t2) / (1 + t2)};
    }
    // Near pi the half angle of pi - angle is near 0. Since cos(angle) = -cos(pi - angle), the
    // cosine's numerator flips sign; angle pi gives t = 0 and so (0, -1).
    const double t = std::tan((pi - angle) / 2);
    const double t2 = t * t;
    return {2 * t / (1 + t2), (t2 - 1) / (1 + t2)};
}

// Out of line, so that the repeated angle's test is all a caller inlines.
void sin_cos_cache::remember(double angle)
{
    // Fills the slot through operator() as well, so a later slot lookup of this angle hits.
    last_value = (*this)(angle);
    last_angle = angle;
}

vector3 rotate_about_axis(const vector3& v, const vector3& k, double angle)
{
    const sine_cosine sc = sin_cos(angle);
    // Rodrigues' formula: the part of v along k stays, and the part across k turns by angle.
    return v * sc.cosine + cross(k, v) * sc.sine + k * dot(k, v) * (1 - sc.cosine);
}

facet_rotation make_facet_rotation(const vector3& normal, const vector3& axis, double dist)
{
    facet_rotation r;
    r.axial = axis * dot(axis, normal);
    r.radial = normal - r.axial;
    r.tangential = cross(axis, normal);
    r.dist = dist;
    return r;
}

quaternion quaternion_from_axis_angle(double angle, const vector3& axis)
{
    const sine_cosine half = sin_cos(angle / 2);
    // Dividing by the length lets a non-unit axis still give a unit quaternion; a zero axis gives
    // NaN components.
    const vector3 u = half.sine * axis / norm(axis);
    return {half.cosine, u.x, u.y, u.z};
}

quaternion quaternion_from_angles(double ax, double ay, double az)
{
    // The rightmost factor acts first, which gives the x, then y, then z order.
    return quaternion_from_axis_angle(az, {0, 0, 1}) * quaternion_from_axis_angle(ay, {0, 1, 0}) *
           quaternion_from_axis_angle(ax, {1, 0, 0});
}

vector3 rotate_by_quaternion(const quaternion& q, const vector3& v)
{
    const vector3 u{q.x, q.y, q.z};
    const vector3 s = q.w * v + cross(u, v);
    // Equals q v conj(q) for a unit q, with two cross products instead of two quaternion products.
    return v + 2.0 * cross(u, s);
}

} // namespace scanlib
