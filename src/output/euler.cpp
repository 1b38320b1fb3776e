// Reduced orientation, Bunge Euler angles and unit quaternions.
#include "output/euler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/constants.hpp"

namespace pelorin {

namespace {
// Below this, Phi is taken as 0 or pi and only phi1 is kept. A rotation computed
// in single precision carries noise of a few 1e-7 in every element, so a smaller
// limit would read phi1 and phi2 from that noise: for an orientation equal to a
// symmetry operation it reported a turn of some 300 degrees about the third axis.
// At 1e-5 the angles of a well-defined Phi are untouched (Phi below 0.0006 degrees
// shows as 0.00 either way).
constexpr float kGimbalTolerance = 1.0e-5f;
}  // namespace

Mat3 select_reduced_orientation(const Mat3& g, const Mat3* ops, int count) {
  // Only the diagonal of each product decides: its elements are summed as
  // mul() sums them, and the whole product is made for the winner alone.
  const auto diagonal = [&g](const Mat3& a, int i) {
    return a(i, 0) * g(0, i) + a(i, 1) * g(1, i) + a(i, 2) * g(2, i);
  };
  float best = -1.1f;  // below the trace of any rotation
  int chosen = -1;
  for (int k = 0; k < count; ++k) {
    const float tr = diagonal(ops[k], 0) + diagonal(ops[k], 1) + diagonal(ops[k], 2);
    if (tr > best) {
      best = tr;
      chosen = k;
    }
  }
  return chosen < 0 ? g : mul(ops[chosen], g);
}

void bunge_matrix(double phi1, double Phi, double phi2, double g[3][3]) {
  const double r = std::numbers::pi / 180.0;
  const double c1 = std::cos(phi1 * r), s1 = std::sin(phi1 * r);
  const double cP = std::cos(Phi * r), sP = std::sin(Phi * r);
  const double c2 = std::cos(phi2 * r), s2 = std::sin(phi2 * r);
  const double m[3][3] = {{c1 * c2 - s1 * s2 * cP, s1 * c2 + c1 * s2 * cP, s2 * sP},
                          {-c1 * s2 - s1 * c2 * cP, -s1 * s2 + c1 * c2 * cP, c2 * sP},
                          {s1 * sP, -c1 * sP, cP}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g[i][j] = m[i][j];
}

BungeAngles bunge_angles(const double g[3][3], double zero) {
  BungeAngles b{};
  if ((std::fabs(g[2][0]) > zero || std::fabs(g[2][1]) > zero) &&
      (std::fabs(g[0][2]) > zero || std::fabs(g[1][2]) > zero)) {
    b.phi1 = std::atan2(g[2][0], -g[2][1]);
    b.phi2 = std::atan2(g[0][2], g[1][2]);
  } else {
    b.phi1 = std::atan2(g[0][1], g[0][0]);
    b.phi2 = 0.0;
  }
  b.Phi = std::acos(std::clamp(g[2][2], -1.0, 1.0));
  return b;
}

EulerAngles euler_from_matrix(const Mat3& p) {
  double g[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g[i][j] = static_cast<double>(p(i, j));
  // The single-precision elements against the single-precision limit, exactly.
  const BungeAngles b = bunge_angles(g, static_cast<double>(kGimbalTolerance));
  EulerAngles e{};
  e.phi1 = static_cast<float>(b.phi1);
  e.Phi = static_cast<float>(b.Phi);
  e.phi2 = static_cast<float>(b.phi2);
  if (e.phi1 < 0.0f) e.phi1 = e.phi1 + kTwoPi;
  if (e.phi2 < 0.0f) e.phi2 = e.phi2 + kTwoPi;
  return e;
}

BungeAngles euler_from_matrix(const double g[3][3]) {
  BungeAngles b = bunge_angles(g, static_cast<double>(kGimbalTolerance));
  const double twoPi = 2.0 * std::numbers::pi;
  if (b.phi1 < 0.0) b.phi1 += twoPi;
  if (b.phi2 < 0.0) b.phi2 += twoPi;
  // A tiny negative angle comes back as 2 pi itself.
  if (b.phi1 >= twoPi) b.phi1 = 0.0;
  if (b.phi2 >= twoPi) b.phi2 = 0.0;
  return b;
}

std::array<double, 4> quaternion_from_matrix(const double g[3][3]) {
  // Four times the squares of q0..q3, from the trace and the diagonal.
  const double t[4] = {1.0 + g[0][0] + g[1][1] + g[2][2], 1.0 + g[0][0] - g[1][1] - g[2][2],
                       1.0 - g[0][0] + g[1][1] - g[2][2], 1.0 - g[0][0] - g[1][1] + g[2][2]};
  const int k = static_cast<int>(std::max_element(t, t + 4) - t);
  // Divide by the largest term only: its square root is at least 1.
  const double r = std::sqrt(t[k]);
  const double f = 0.5 / r;
  // Off-diagonal sums and differences of g = (q0^2 - |q|^2) I + 2 q q^T - 2 q0 [q]x.
  const double d1 = g[1][2] - g[2][1], d2 = g[2][0] - g[0][2], d3 = g[0][1] - g[1][0];
  const double s12 = g[0][1] + g[1][0], s13 = g[0][2] + g[2][0], s23 = g[1][2] + g[2][1];
  std::array<double, 4> q;
  switch (k) {
    case 0:
      q = {0.5 * r, d1 * f, d2 * f, d3 * f};
      break;
    case 1:
      q = {d1 * f, 0.5 * r, s12 * f, s13 * f};
      break;
    case 2:
      q = {d2 * f, s12 * f, 0.5 * r, s23 * f};
      break;
    default:
      q = {d3 * f, s13 * f, s23 * f, 0.5 * r};
      break;
  }
  if (q[0] < 0.0)
    for (double& c : q) c = -c;
  // Renormalise: the angles of a result line carry two decimals only.
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= n;
  return q;
}

void quaternion_matrix(const std::array<double, 4>& q, double g[3][3]) {
  const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  const double w = q[0] / std::sqrt(n), x = q[1] / std::sqrt(n), y = q[2] / std::sqrt(n),
               z = q[3] / std::sqrt(n);
  // g = (w^2 - |v|^2) I + 2 v v^T - 2 w [v]x
  const double d = w * w - x * x - y * y - z * z;
  const double m[3][3] = {{d + 2 * x * x, 2 * (x * y + w * z), 2 * (x * z - w * y)},
                          {2 * (x * y - w * z), d + 2 * y * y, 2 * (y * z + w * x)},
                          {2 * (x * z + w * y), 2 * (y * z - w * x), d + 2 * z * z}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g[i][j] = m[i][j];
}

}  // namespace pelorin
