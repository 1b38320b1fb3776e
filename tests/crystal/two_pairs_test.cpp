// Tests of the rotation from two vector pairs.
#include "crystal/two_pairs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "common/constants.hpp"
#include "support/rotations.hpp"

namespace pelorin {
namespace {

constexpr double kDegree = 3.14159265358979 / 180.0;

using testing_support::axis_angle;
using testing_support::random_rotation;
using testing_support::random_unit;

// Angle between two vectors in radians, accurate also for small angles.
double angle_between(const Vec3& a, const Vec3& b) {
  const double cx = double(a.y) * b.z - double(a.z) * b.y;
  const double cy = double(a.z) * b.x - double(a.x) * b.z;
  const double cz = double(a.x) * b.y - double(a.y) * b.x;
  const double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
  return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), d);
}

// A pair of unit vectors the given angle apart, in a random orientation.
void random_pair(double angle, std::mt19937& rng, Vec3& a, Vec3& b) {
  const Mat3 r = random_rotation(rng);
  a = mul(r, Vec3{1, 0, 0});
  b = mul(r, Vec3{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0});
}

using testing_support::expect_proper_rotation;

TEST(TwoPairs, QuarterTurnAboutThirdAxis) {
  Mat3 r;
  bool failed = true;
  orientation_from_two_pairs({1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {-1, 0, 0}, r, failed);
  ASSERT_FALSE(failed);
  const float rows[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(r(i, j), rows[i][j], 1e-6) << "R(" << i << "," << j << ")";
}

TEST(TwoPairs, IdenticalPairsGiveIdentity) {
  std::mt19937 rng(5);
  for (double degrees : {0.5, 30.0, 60.0, 90.0, 120.0, 179.5}) {
    // Rounding of the unit inputs tilts the sum and difference columns by about
    // 1e-7 over the shorter of the two lengths, 2 sin or 2 cos of half the angle.
    const double half = degrees * kDegree / 2;
    const double tolerance = 1e-6 + 2e-7 / std::min(std::sin(half), std::cos(half));
    for (int trial = 0; trial < 10; ++trial) {
      Vec3 a, b;
      random_pair(degrees * kDegree, rng, a, b);
      Mat3 r;
      bool failed = true;
      orientation_from_two_pairs(a, b, a, b, r, failed);
      ASSERT_FALSE(failed);
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(r(i, j), i == j ? 1.0f : 0.0f, tolerance)
              << degrees << " degrees, R(" << i << "," << j << ")";
    }
  }
}

// Target pair = R0 (source pair): the rotation is R0, whichever way round the source
// pair is given (swapped, it carries the second source vector onto the first target).
TEST(TwoPairs, CongruentPairsGiveTheirRotation) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> angle(5.0 * kDegree, 175.0 * kDegree);
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    Vec3 s1, s2;
    random_pair(angle(rng), rng, s1, s2);
    const Mat3 r0 = random_rotation(rng);
    const Vec3 t1 = mul(r0, s1), t2 = mul(r0, s2);

    Mat3 r;
    bool failed = true;
    orientation_from_two_pairs(s1, s2, t1, t2, r, failed);
    ASSERT_FALSE(failed);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.m[i], r0.m[i], 1e-5) << "element " << i;

    orientation_from_two_pairs(s2, s1, t1, t2, r, failed);
    ASSERT_FALSE(failed);
    EXPECT_LT(angle_between(mul(r, s2), t1), 1e-5);
    EXPECT_LT(angle_between(mul(r, s1), t2), 1e-5);
  }
}

// Pair angles differing by delta: each rotated source vector lies delta / 2 from its
// target, in the plane of the target pair.
TEST(TwoPairs, AngleMismatchIsSplitEvenly) {
  struct Case {
    double source_degrees;
    double target_degrees;
  };
  const Case cases[] = {{60, 62}, {62, 60}, {90, 80}, {10, 10.4}, {150, 152}};
  std::mt19937 rng(60);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(::testing::Message() << c.source_degrees << " onto " << c.target_degrees
                                        << " degrees, trial " << trial);
      Vec3 s1, s2, t1, t2;
      random_pair(c.source_degrees * kDegree, rng, s1, s2);
      random_pair(c.target_degrees * kDegree, rng, t1, t2);
      Mat3 r;
      bool failed = true;
      orientation_from_two_pairs(s1, s2, t1, t2, r, failed);
      ASSERT_FALSE(failed);
      const double half = std::fabs(c.target_degrees - c.source_degrees) / 2;
      const Vec3 u1 = mul(r, s1), u2 = mul(r, s2);
      EXPECT_NEAR(angle_between(u1, t1) / kDegree, half, 1e-3);
      EXPECT_NEAR(angle_between(u2, t2) / kDegree, half, 1e-3);
      const Vec3 normal = cross(t1, t2);
      EXPECT_NEAR(dot(u1, normal), 0.0f, 2e-6);
      EXPECT_NEAR(dot(u2, normal), 0.0f, 2e-6);
    }
  }
}

TEST(TwoPairs, DegeneratePairFailsAndLeavesRotationUntouched) {
  struct Case {
    const char* what;
    Vec3 s1, s2, t1, t2;
  };
  const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  const Vec3 v{0.6f, 0.8f, 0};
  // Not of unit length: the cross product passes, only the sum or the difference is short.
  const Vec3 big{1000, 0, 0}, big_opposite{-1000, 1e-7f, 0}, big_equal{1000, 1e-7f, 0};
  const Case cases[] = {
      {"equal source", v, v, x, y},
      {"opposite source", v, -1.0f * v, x, y},
      {"nearly parallel source", x, {1, 1e-8f, 0}, x, y},
      {"zero source vector", {0, 0, 0}, y, x, y},
      {"equal target", x, y, z, z},
      {"opposite target", x, y, z, -1.0f * z},
      {"short source sum", big, big_opposite, x, y},
      {"short source difference", big, big_equal, x, y},
      {"short target sum", x, y, big, big_opposite},
      {"short target difference", x, y, big, big_equal},
      {"both degenerate", x, x, y, y},
  };
  for (const Case& c : cases) {
    Mat3 r;
    for (int i = 0; i < 9; ++i) r.m[i] = 42.0f + static_cast<float>(i);
    bool failed = false;
    orientation_from_two_pairs(c.s1, c.s2, c.t1, c.t2, r, failed);
    EXPECT_TRUE(failed) << c.what;
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(r.m[i], 42.0f + static_cast<float>(i)) << c.what << ", element " << i;
  }
}

// A frame column exactly kNullLength long is accepted; one a step shorter is not.
TEST(TwoPairs, NullLengthTestIsStrict) {
  const float below = std::nextafter(kNullLength, 0.0f);
  struct Case {
    float length;  // of the source normal
    bool failed;
  };
  for (const Case& c : {Case{kNullLength, false}, Case{below, true}}) {
    Mat3 r;
    bool failed = !c.failed;
    orientation_from_two_pairs({1, 0, 0}, {0, c.length, 0}, {1, 0, 0}, {0, 1, 0}, r, failed);
    EXPECT_EQ(failed, c.failed) << "normal length " << c.length;
  }
}

TEST(TwoPairs, ResultIsProperRotationForRandomPairs) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 500; ++trial) {
    Vec3 s1 = random_unit(rng), s2 = random_unit(rng), t1 = random_unit(rng), t2 = random_unit(rng);
    if (std::fabs(dot(s1, s2)) > 0.999f || std::fabs(dot(t1, t2)) > 0.999f) continue;
    Mat3 r;
    bool failed = true;
    orientation_from_two_pairs(s1, s2, t1, t2, r, failed);
    ASSERT_FALSE(failed) << "trial " << trial;
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    expect_proper_rotation(r, 1e-5);
  }
}

}  // namespace
}  // namespace pelorin
