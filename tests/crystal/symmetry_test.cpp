// Tests of rotations from axis and angle and of the 24 default cubic rotations.
#include "crystal/symmetry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "common/constants.hpp"

namespace pelorin {
namespace {

// Default operations against their integer rows. The half-turns about axes built
// from 0.707106829 land one single-precision step (1.19e-7) off: the axis length
// rounds to exactly 1, so the unit axis keeps that slightly long component.
constexpr float kTableTolerance = 1.2e-7f;
constexpr float kRoundingTolerance = 1e-6f;  // a full turn, products of rotations
constexpr float kHalfPi = 1.57079637f;       // 3FC90FDB

std::string rows_of(const Mat3& m) {
  std::ostringstream out;
  out.precision(9);
  for (int i = 0; i < 3; ++i) out << "(" << m(i, 0) << ", " << m(i, 1) << ", " << m(i, 2) << ") ";
  return out.str();
}

void expect_rows(const Mat3& m, const int rows[3][3], float tolerance, const std::string& what) {
  bool close = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      close = close && std::fabs(m(i, j) - static_cast<float>(rows[i][j])) <= tolerance;
  EXPECT_TRUE(close) << what << ": " << rows_of(m);
}

void expect_identity(const Mat3& m, float tolerance, const std::string& what) {
  const int rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  expect_rows(m, rows, tolerance, what);
}

TEST(Symmetry, DefaultCubicRotationsMatchTheirTableInOrder) {
  const int table[24][3][3] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},    {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
      {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},   {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}},  {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},  {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
      {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
      {{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},  {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
      {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},
      {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},   {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},
  };
  Mat3 ops[24];
  default_cubic_rotations(ops);
  for (int k = 0; k < 24; ++k)
    expect_rows(ops[k], table[k], kTableTolerance, "operation " + std::to_string(k + 1));
}

TEST(Symmetry, AxisAngleEdgeCases) {
  const int zQuarter[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  expect_identity(rotation_from_axis_angle(1.0f, Vec3{0, 0, 0}), 0.0f, "null axis");
  expect_identity(rotation_from_axis_angle(2.0f, Vec3{1e-8f, 0, 0}), 0.0f, "axis of length 1e-8");
  expect_identity(rotation_from_axis_angle(0.0f, Vec3{1, 2, 3}), 0.0f, "angle 0");
  expect_identity(rotation_from_axis_angle(360.0f * kPi / 180.0f, Vec3{1, -2, 3}),
                  kRoundingTolerance, "360 degrees");
  expect_rows(rotation_from_axis_angle(kHalfPi, Vec3{0, 0, 1}), zQuarter, kTableTolerance,
              "z axis, 90 degrees");
  // An axis just above the null length still has a direction.
  expect_rows(rotation_from_axis_angle(kHalfPi, Vec3{0, 0, 3e-7f}), zQuarter, kTableTolerance,
              "z axis of length 3e-7");

  // The length of the axis does not matter.
  const Mat3 five = rotation_from_axis_angle(0.7f, Vec3{0, 0, 5});
  const Mat3 one = rotation_from_axis_angle(0.7f, Vec3{0, 0, 1});
  for (int e = 0; e < 9; ++e) EXPECT_EQ(five.m[e], one.m[e]) << "element " << e;

  // The matrix turns a vector by minus the angle: x goes to -y.
  const Vec3 image = mul(rotation_from_axis_angle(kHalfPi, Vec3{0, 0, 1}), Vec3{1, 0, 0});
  EXPECT_NEAR(image.x, 0.0f, kTableTolerance);
  EXPECT_NEAR(image.y, -1.0f, kTableTolerance);
  EXPECT_NEAR(image.z, 0.0f, kTableTolerance);
}

TEST(Symmetry, AxisAngleGivesProperRotationsKeepingTheAxis) {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<float> component(-3.0f, 3.0f);
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
  for (int trial = 0; trial < 200; ++trial) {
    const Vec3 axis{component(random), component(random), component(random)};
    if (norm(axis) < 0.1f) continue;
    const Mat3 s = rotation_from_axis_angle(angle(random), axis);
    const Mat3 product = mul(s, transpose(s));
    expect_identity(product, kRoundingTolerance, "S S^T for " + rows_of(s));
    const float det = s(0, 0) * (s(1, 1) * s(2, 2) - s(1, 2) * s(2, 1)) -
                      s(0, 1) * (s(1, 0) * s(2, 2) - s(1, 2) * s(2, 0)) +
                      s(0, 2) * (s(1, 0) * s(2, 1) - s(1, 1) * s(2, 0));
    EXPECT_NEAR(det, 1.0f, kRoundingTolerance) << rows_of(s);
    const Vec3 image = mul(s, axis);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(image[k], axis[k], kRoundingTolerance * 4.0f) << "axis is fixed, " << rows_of(s);
  }
}

}  // namespace
}  // namespace pelorin
