// Double-precision 3-vectors and 3 x 3 matrices for the Laue search and the
// detector geometry, with the operators their formulas read with.
#pragma once

#include <array>
#include <cmath>

#include "common/vec3.hpp"

namespace pelorin {

using Vec3d = std::array<double, 3>;
using Mat3d = std::array<std::array<double, 3>, 3>;  // [row][column]

inline Vec3d operator+(const Vec3d& a, const Vec3d& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec3d operator-(const Vec3d& a) { return {-a[0], -a[1], -a[2]}; }
inline Vec3d operator*(double s, const Vec3d& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline Vec3d operator/(const Vec3d& a, double s) { return {a[0] / s, a[1] / s, a[2] / s}; }

inline double dot(const Vec3d& a, const Vec3d& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vec3d& a) { return std::sqrt(dot(a, a)); }
inline Vec3d unit(const Vec3d& a) { return a / norm(a); }

// A single-precision vector in double precision.
inline Vec3d to_vec3d(const Vec3& v) { return {v.x, v.y, v.z}; }

inline Mat3d identity3d() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

// r v: v as a column.
inline Vec3d apply(const Mat3d& r, const Vec3d& v) {
  return {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2],
          r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
          r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
}
inline Vec3d operator*(const Mat3d& r, const Vec3d& v) { return apply(r, v); }

inline Mat3d operator*(const Mat3d& a, const Mat3d& b) {
  Mat3d r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

inline Mat3d transpose(const Mat3d& a) {
  Mat3d r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
  return r;
}

inline double determinant(const Mat3d& a) { return dot(a[0], cross(a[1], a[2])); }

// The inverse of a, whose determinant must not be 0 (rows of the adjugate over
// the determinant).
inline Mat3d inverse(const Mat3d& a) {
  const Vec3d c0 = cross(a[1], a[2]), c1 = cross(a[2], a[0]), c2 = cross(a[0], a[1]);
  const double d = dot(a[0], c0);
  return {{{c0[0] / d, c1[0] / d, c2[0] / d},
           {c0[1] / d, c1[1] / d, c2[1] / d},
           {c0[2] / d, c1[2] / d, c2[2] / d}}};
}

// The rotation by |w| radians about w (Rodrigues' formula), acting on columns;
// the identity for w = 0.
inline Mat3d rotation_of_vector(const Vec3d& w) {
  const double angle = norm(w);
  if (angle == 0) return identity3d();
  const Vec3d a = w / angle;
  const double c = std::cos(angle), s = std::sin(angle), v = 1 - c;
  return {{{c + a[0] * a[0] * v, a[0] * a[1] * v - a[2] * s, a[0] * a[2] * v + a[1] * s},
           {a[1] * a[0] * v + a[2] * s, c + a[1] * a[1] * v, a[1] * a[2] * v - a[0] * s},
           {a[2] * a[0] * v - a[1] * s, a[2] * a[1] * v + a[0] * s, c + a[2] * a[2] * v}}};
}

}  // namespace pelorin
