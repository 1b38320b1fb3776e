// Tests of the least-squares rotation refinement (unit-quaternion method).
#include "indexing/refine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "indexing/eigen.hpp"
#include "support/rotations.hpp"

namespace pelorin {
namespace {

using testing_support::axis_angle;
using testing_support::random_rotation;
using testing_support::random_unit;

Vec3 rotate(const Mat3& r, const Vec3& v) {  // in double, then rounded
  Vec3 out;
  for (int i = 0; i < 3; ++i)
    out[i] =
        static_cast<float>(double(r(i, 0)) * v.x + double(r(i, 1)) * v.y + double(r(i, 2)) * v.z);
  return out;
}

struct Pair {
  Vec3 m;  // sample frame
  Vec3 t;  // crystal frame
};

Mat3 correlation(const std::vector<Pair>& pairs) {
  Mat3 g;
  for (const Pair& p : pairs)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) g(i, j) += p.t[i] * p.m[j];
  return g;
}

double score(const Mat3& r, const std::vector<Pair>& pairs) {  // sum t . (R m)
  double s = 0;
  for (const Pair& p : pairs)
    for (int i = 0; i < 3; ++i)
      s += p.t[i] * (double(r(i, 0)) * p.m.x + double(r(i, 1)) * p.m.y + double(r(i, 2)) * p.m.z);
  return s;
}

float largest_eigenvalue(const Mat3& g) {
  float k[16], d[4], e[4], z[16];
  int ierr = -1;
  build_quaternion_matrix(g, k);
  householder_tridiagonalize(4, 4, k, d, e, z);
  tridiagonal_ql_eigen(4, 4, d, e, z, ierr);
  EXPECT_EQ(ierr, 0);
  return d[3];
}

void expect_rows(const Mat3& r, const float (&rows)[3][3], float tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(r(i, j), rows[i][j], tolerance) << "R(" << i << "," << j << ")";
}

using testing_support::expect_proper_rotation;

TEST(Refine, ExactPairsRecoverTheirRotation) {
  std::mt19937 rng(31415);
  for (int count : {2, 3, 5, 12, 32}) {
    for (int trial = 0; trial < 25; ++trial) {
      SCOPED_TRACE(::testing::Message() << count << " pairs, trial " << trial);
      const Mat3 r0 = random_rotation(rng);
      std::vector<Pair> pairs;
      for (int k = 0; k < count; ++k) {
        Vec3 m = random_unit(rng);
        if (k == 1)  // keep the determining pair well away from parallel
          while (std::fabs(dot(m, pairs[0].m)) > 0.9f) m = random_unit(rng);
        pairs.push_back({m, rotate(r0, m)});
      }
      const Mat3 g = correlation(pairs);
      EXPECT_NEAR(largest_eigenvalue(g), count, 4e-6 * count);
      Mat3 r = g;
      refine_rotation(r);
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.m[i], r0.m[i], 1e-5) << "element " << i;
    }
  }
}

TEST(Refine, QuarterTurnExample) {
  Mat3 r = correlation({{{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {-1, 0, 0}}});
  refine_rotation(r);
  expect_rows(r, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, 1e-6f);
}

TEST(Refine, ZeroCorrelationGivesHalfTurnAboutThirdAxis) {
  Mat3 r;
  refine_rotation(r);
  expect_rows(r, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, 0.0f);
}

// Noisy or degenerate pairs: the result is a proper rotation, its score equals the
// largest eigenvalue, and no nearby rotation scores higher.
TEST(Refine, ResultIsOptimalProperRotation) {
  std::mt19937 rng(2718);
  std::normal_distribution<double> noise(0.0, 0.05);
  enum Kind { kNoisy, kSinglePair, kCollinear, kUnrelated };
  for (Kind kind : {kNoisy, kSinglePair, kCollinear, kUnrelated}) {
    for (int trial = 0; trial < 25; ++trial) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " trial " << trial);
      const Mat3 r0 = random_rotation(rng);
      const Vec3 axis = random_unit(rng);
      const int count = kind == kSinglePair ? 1 : 8;
      std::vector<Pair> pairs;
      for (int k = 0; k < count; ++k) {
        Vec3 m = random_unit(rng);
        if (kind == kCollinear) m = (k % 2 ? -1.0f : 1.0f) * axis;
        Vec3 t = kind == kUnrelated ? random_unit(rng) : rotate(r0, m);
        if (kind == kNoisy)
          t = {t.x + float(noise(rng)), t.y + float(noise(rng)), t.z + float(noise(rng))};
        pairs.push_back({m, t});
      }
      const Mat3 g = correlation(pairs);
      Mat3 r = g;
      refine_rotation(r);
      expect_proper_rotation(r, 1e-5);
      const double best = score(r, pairs);
      EXPECT_NEAR(best, largest_eigenvalue(g), 1e-5 * count);
      for (int probe = 0; probe < 10; ++probe) {
        const Mat3 nearby = mul(axis_angle(random_unit(rng), 0.01), r);
        EXPECT_LE(score(nearby, pairs), best + 1e-5 * count);
      }
    }
  }
}

// q^T K q = sum t . (R(q) m) = sum over i, j of R(q)(i,j) G(i,j) for every unit q:
// the matrix and the quaternion rotation belong together.
TEST(Refine, QuaternionMatrixFormEqualsScoreOfQuaternionRotation) {
  std::mt19937 rng(99);
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<float> uniform(-3.0f, 3.0f);
  for (int trial = 0; trial < 200; ++trial) {
    Mat3 g;
    for (float& x : g.m) x = uniform(rng);
    double qd[4], len = 0;
    for (double& x : qd) {
      x = gauss(rng);
      len += x * x;
    }
    float q[4];
    for (int i = 0; i < 4; ++i) q[i] = static_cast<float>(qd[i] / std::sqrt(len));

    float k[16];
    build_quaternion_matrix(g, k);
    double form = 0;
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(k[i + 4 * j], k[j + 4 * i]) << "K not symmetric at " << i << "," << j;
        form += double(q[i]) * k[i + 4 * j] * q[j];
      }
    }
    const Mat3 r = rotation_from_quaternion(q);
    double expected = 0;
    for (int i = 0; i < 9; ++i) expected += double(r.m[i]) * g.m[i];
    EXPECT_NEAR(form, expected, 1e-5 * 27) << "trial " << trial;
  }
}

TEST(Refine, QuaternionRotationTurnsAboutItsAxis) {
  struct Case {
    Vec3 axis;  // unit
    double degrees;
    Vec3 v;
    Vec3 image;
  };
  const float s = 1.0f / std::sqrt(3.0f);
  const Case cases[] = {
      {{0, 0, 1}, 90, {1, 0, 0}, {0, 1, 0}},  // positive turns are counter-clockwise
      {{1, 0, 0}, 90, {0, 1, 0}, {0, 0, 1}},
      {{0, 1, 0}, 90, {0, 0, 1}, {1, 0, 0}},
      {{0, 0, 1}, -90, {1, 0, 0}, {0, -1, 0}},
      {{1, 0, 0}, 180, {0, 1, 0}, {0, -1, 0}},
      {{s, s, s}, 120, {1, 0, 0}, {0, 1, 0}},
      {{s, s, s}, 120, {0, 0, 1}, {1, 0, 0}},
      {{0, 1, 0}, 0, {0.6f, 0, 0.8f}, {0.6f, 0, 0.8f}},  // q = (1, 0, 0, 0)
  };
  for (const Case& c : cases) {
    const double half = c.degrees * 3.14159265358979 / 360.0;
    const float q[4] = {static_cast<float>(std::cos(half)),
                        static_cast<float>(std::sin(half) * c.axis.x),
                        static_cast<float>(std::sin(half) * c.axis.y),
                        static_cast<float>(std::sin(half) * c.axis.z)};
    const Vec3 image = mul(rotation_from_quaternion(q), c.v);
    SCOPED_TRACE(::testing::Message() << c.degrees << " degrees about (" << c.axis.x << ", "
                                      << c.axis.y << ", " << c.axis.z << ")");
    EXPECT_NEAR(image.x, c.image.x, 1e-6);
    EXPECT_NEAR(image.y, c.image.y, 1e-6);
    EXPECT_NEAR(image.z, c.image.z, 1e-6);
  }
}

}  // namespace
}  // namespace pelorin
