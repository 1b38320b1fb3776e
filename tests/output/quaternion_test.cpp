// Unit quaternion of an orientation matrix.
#include "output/quaternion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "support/rotations.hpp"

namespace pelorin {
namespace {

using testing_support::axis_angle;
using testing_support::random_rotation;

// The rotation matrix of q v q* for a unit quaternion (w, x, y, z).
Mat3 matrix_of(const std::array<double, 4>& q) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  Mat3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = static_cast<float>(r[i][j]);
  return m;
}

TEST(Quaternion, KnownRotations) {
  const double h = std::sqrt(0.5);
  struct Case {
    Vec3 axis;
    double angle;
    std::array<double, 4> q;
  } cases[] = {
      {{0, 0, 1}, 0.0, {1, 0, 0, 0}},
      {{0, 0, 1}, std::numbers::pi / 2, {h, 0, 0, h}},
      {{1, 0, 0}, std::numbers::pi, {0, 1, 0, 0}},  // w = 0: the branches off the trace
      {{0, 1, 0}, std::numbers::pi, {0, 0, 1, 0}},
      {{0, 0, 1}, std::numbers::pi, {0, 0, 0, 1}},
      {{0, 0, -1}, std::numbers::pi / 2, {h, 0, 0, -h}},
  };
  for (const Case& c : cases) {
    const auto q = quaternion_from_matrix(axis_angle(c.axis, c.angle));
    // With w = 0, q and -q both have w >= 0: either sign is right.
    double same = 0, opposite = 0;
    for (int k = 0; k < 4; ++k) {
      same = std::max(same, std::abs(q[k] - c.q[k]));
      opposite = std::max(opposite, std::abs(q[k] + c.q[k]));
    }
    EXPECT_LT(c.q[0] > 0 ? same : std::min(same, opposite), 1e-7) << c.angle;
  }
}

TEST(Quaternion, UnitScalarFirstAndGivesTheMatrixBack) {
  std::mt19937 rng(16);
  for (int n = 0; n < 1000; ++n) {
    const Mat3 g = random_rotation(rng);
    const auto q = quaternion_from_matrix(g);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-12);
    EXPECT_GE(q[0], 0.0);
    const Mat3 back = matrix_of(q);
    for (int k = 0; k < 9; ++k) ASSERT_NEAR(back.m[k], g.m[k], 1e-6) << n;
  }
}

}  // namespace
}  // namespace pelorin
