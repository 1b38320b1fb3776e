// Reference rotations for tests, computed in double precision.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/mat3.hpp"
#include "output/euler.hpp"

namespace pelorin::testing_support {

// A uniformly random unit vector.
inline Vec3 random_unit(std::mt19937& rng) {
  std::normal_distribution<double> gauss;
  for (;;) {
    const double x = gauss(rng), y = gauss(rng), z = gauss(rng);
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len > 1e-3)
      return {static_cast<float>(x / len), static_cast<float>(y / len),
              static_cast<float>(z / len)};
  }
}

// Turn by angle (radians) about a unit axis, acting on column vectors (Rodrigues).
inline Mat3 axis_angle(const Vec3& axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), v = 1 - c;
  const double x = axis.x, y = axis.y, z = axis.z;
  const double r[3][3] = {{c + x * x * v, x * y * v - z * s, x * z * v + y * s},
                          {y * x * v + z * s, c + y * y * v, y * z * v - x * s},
                          {z * x * v - y * s, z * y * v + x * s, c + z * z * v}};
  Mat3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = static_cast<float>(r[i][j]);
  return m;
}

inline Mat3 random_rotation(std::mt19937& rng) {
  std::uniform_real_distribution<double> angle(0.0, 3.14159265358979);
  return axis_angle(random_unit(rng), angle(rng));
}

// R R^T = I and det R = +1, to the tolerance.
inline void expect_proper_rotation(const Mat3& r, double tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      double p = 0;
      for (int j = 0; j < 3; ++j) p += double(r(i, j)) * r(k, j);
      EXPECT_NEAR(p, i == k ? 1.0 : 0.0, tolerance) << "(R R^T)(" << i << "," << k << ")";
    }
  const double det = double(r(0, 0)) * (double(r(1, 1)) * r(2, 2) - double(r(1, 2)) * r(2, 1)) -
                     double(r(0, 1)) * (double(r(1, 0)) * r(2, 2) - double(r(1, 2)) * r(2, 0)) +
                     double(r(0, 2)) * (double(r(1, 0)) * r(2, 1) - double(r(1, 1)) * r(2, 0));
  EXPECT_NEAR(det, 1.0, tolerance);
}

// g = Z(phi2) X(Phi) Z(phi1) of Bunge angles in degrees, rounded to single precision.
inline Mat3 bunge(double phi1, double Phi, double phi2) {
  double g[3][3];
  bunge_matrix(phi1, Phi, phi2, g);
  Mat3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = static_cast<float>(g[i][j]);
  return m;
}

}  // namespace pelorin::testing_support
