// Tests of the singular value decomposition, stable_hypot and the basis pseudo-inverse.
#include "crystal/svd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pelorin {
namespace {

constexpr float kRelativeTolerance = 1e-6f;       // a few float ulps, relative
constexpr float kInverseTolerance = 1e-5f;        // entries of X and X A, well-conditioned bases
constexpr float kDecompositionTolerance = 2e-5f;  // orthogonality and reconstruction, |a_ij| <= 1
constexpr float kRankTolerance = 1e-5f;           // rank test in the deficient cases

const auto kNoPause = [] { ADD_FAILURE() << "svdcmp reported no convergence"; };

std::string format_columns(const std::vector<Vec3>& columns) {
  std::ostringstream out;
  for (const Vec3& c : columns) out << "(" << c.x << ", " << c.y << ", " << c.z << ") ";
  return out.str();
}

// X A for X given by its m columns and A by its m rows; must be the 3 x 3 identity.
void expect_left_inverse(const std::vector<Vec3>& rows, const std::vector<Vec3>& columns) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (size_t k = 0; k < rows.size(); ++k) sum += columns[k][i] * rows[k][j];
      EXPECT_NEAR(sum, i == j ? 1.0f : 0.0f, kInverseTolerance)
          << "(X A)(" << i << "," << j << "), X columns " << format_columns(columns);
    }
  }
}

TEST(StableHypot, KnownValues) {
  struct Case {
    float x, y, expected;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f},
      {3.0f, 4.0f, 5.0f},
      {4.0f, 3.0f, 5.0f},
      {-3.0f, -4.0f, 5.0f},
      {0.0f, -7.0f, 7.0f},
      {2.0f, 2.0f, 2.0f * std::sqrt(2.0f)},
      // Squares of these overflow or underflow in single precision; the result must not.
      {1e30f, 1e30f, 1.41421356e30f},
      {3e30f, -4e30f, 5e30f},
      {4e30f, -3e30f, 5e30f},
      {1e-30f, 1e-30f, 1.41421356e-30f},
      {4e-30f, 3e-30f, 5e-30f},
  };
  for (const Case& c : cases) {
    const float h = stable_hypot(c.x, c.y);
    EXPECT_TRUE(std::isfinite(h)) << c.x << ", " << c.y;
    EXPECT_NEAR(h, c.expected, kRelativeTolerance * c.expected) << c.x << ", " << c.y;
  }
}

constexpr float kPadding = 12345.0f;  // fills storage beyond m rows / n rows; must survive

// A (m x n, given row by row) stored with leading dimensions larger than the sizes, so that a
// mix-up of lda, ldv, m and n or a write past row m shows. Decomposes it and checks
// w >= 0, V^T V = I, U^T U = I (when m >= n), A = U diag(w) V^T and the untouched padding.
// Returns the singular values in increasing order.
std::vector<float> decompose_and_check(const std::vector<float>& rows, int m, int n) {
  const int lda = m + 2;
  const int ldv = n + 1;
  std::vector<float> u(lda * n, kPadding);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) u[i + j * lda] = rows[i * n + j];
  std::vector<float> w(n);
  std::vector<float> v(ldv * n, kPadding);
  svdcmp(u.data(), m, n, lda, w.data(), v.data(), ldv, kNoPause);

  for (float s : w) EXPECT_GE(s, 0.0f);
  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q) {
      float vtv = 0.0f;
      float utu = 0.0f;
      for (int k = 0; k < n; ++k) vtv += v[k + p * ldv] * v[k + q * ldv];
      for (int k = 0; k < m; ++k) utu += u[k + p * lda] * u[k + q * lda];
      EXPECT_NEAR(vtv, p == q ? 1.0f : 0.0f, kDecompositionTolerance) << "V^T V " << p << q;
      if (m >= n) {
        EXPECT_NEAR(utu, p == q ? 1.0f : 0.0f, kDecompositionTolerance) << "U^T U " << p << q;
      }
    }
  }
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < n; ++k) sum += u[i + k * lda] * w[k] * v[j + k * ldv];
      EXPECT_NEAR(sum, rows[i * n + j], kDecompositionTolerance) << "A " << i << j;
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = m; i < lda; ++i) EXPECT_EQ(u[i + j * lda], kPadding) << "a row " << i;
    EXPECT_EQ(v[n + j * ldv], kPadding) << "v row " << n;
  }
  std::sort(w.begin(), w.end());
  return w;
}

// Matrices whose singular values are known, including ones whose bidiagonal form splits into
// blocks (a zero superdiagonal in the middle) and ones with exactly zero singular values.
TEST(Svd, KnownSingularValues) {
  struct Case {
    const char* name;
    int m, n;
    std::vector<float> rows;
    std::vector<float> singular;  // increasing
  };
  const Case cases[] = {
      {"identity", 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}},
      {"negative diagonal", 3, 3, {-3, 0, 0, 0, 2, 0, 0, 0, -1}, {1, 2, 3}},
      // [[1,2],[3,4]] has singular values sqrt(15 -+ sqrt(221)).
      {"leading 1 x 1 block", 3, 3, {2, 0, 0, 0, 1, 2, 0, 3, 4}, {0.36596619f, 2, 5.4649857f}},
      {"trailing 1 x 1 block", 3, 3, {1, 2, 0, 3, 4, 0, 0, 0, 2}, {0.36596619f, 2, 5.4649857f}},
      // A zero diagonal above a coupled block: the superdiagonal next to it is cancelled first.
      {"zero first column", 3, 3, {0, 1, 0, 0, 1, 1, 0, 0, 1}, {0, 1, 1.7320508f}},
      {"zero matrix", 4, 3, std::vector<float>(12, 0.0f), {0, 0, 0}},
      {"rank one", 4, 3, {1, 2, 2, 2, 4, 4, -1, -2, -2, 0, 0, 0}, {0, 0, 7.3484692f}},  // 3 sqrt(6)
      {"one row", 1, 3, {3, 0, 4}, {0, 0, 5}},
      {"no rows", 0, 3, {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> w = decompose_and_check(c.rows, c.m, c.n);
    for (int k = 0; k < c.n; ++k)
      EXPECT_NEAR(w[k], c.singular[k], 2 * kRelativeTolerance * (1 + c.singular[k]));
  }
}

TEST(Svd, RandomMatricesDecompose) {
  struct Shape {
    int m, n;
  };
  const Shape shapes[] = {{1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {6, 5}, {8, 8}};
  std::mt19937 rng(20240611u);
  std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
  for (const Shape& shape : shapes) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<float> rows(shape.m * shape.n);
      for (float& x : rows) x = entry(rng);
      SCOPED_TRACE(::testing::Message() << shape.m << " x " << shape.n << ", trial " << trial);
      const std::vector<float> w = decompose_and_check(rows, shape.m, shape.n);
      // Fewer rows than columns: at least n - m singular values vanish.
      for (int k = 0; k < shape.n - shape.m; ++k) EXPECT_NEAR(w[k], 0.0f, kDecompositionTolerance);
    }
  }
}

// A matrix of NaNs never passes the convergence test: every singular value but the first (which
// has nothing left to split off) reaches its 30th sweep, pauses exactly once there, and the
// decomposition still ends without touching memory outside its arrays.
TEST(Svd, NoConvergencePausesOncePerValueAndGoesOn) {
  float a[9];
  std::fill(std::begin(a), std::end(a), std::nanf(""));
  float w[3];
  float v[9];
  int pauses = 0;
  svdcmp(a, 3, 3, 3, w, v, 3, [&pauses] { ++pauses; });
  EXPECT_EQ(pauses, 2);
}

TEST(PseudoInverse, KnownInverses) {
  struct Case {
    const char* name;
    std::vector<Vec3> rows;
    std::vector<Vec3> expected;  // columns of X
  };
  const float r3 = 0.57735027f;  // 1 / sqrt(3)
  const Case cases[] = {
      {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"twice identity",
       {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}},
       {{.5f, 0, 0}, {0, .5f, 0}, {0, 0, .5f}}},
      // Not symmetric: exchanging U and V or transposing X shows here.
      {"upper triangular", {{1, 2, 0}, {0, 1, 3}, {0, 0, 1}}, {{1, 0, 0}, {-2, 1, 0}, {6, -3, 1}}},
      // (A^T A)^-1 A^T with A^T A = I + ones, whose inverse is I - ones / 4.
      {"axes and body diagonal",
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}},
       {{.75f, -.25f, -.25f}, {-.25f, .75f, -.25f}, {-.25f, -.25f, .75f}, {.25f, .25f, .25f}}},
      // Four-vector hexagonal basis: A^T A = diag(1.5, 1.5, 1.587^2).
      {"hexagonal four-vector",
       {{1, 0, 0}, {-0.5f, 0.8660254f, 0}, {-0.5f, -0.8660254f, 0}, {0, 0, 1.587f}},
       {{2 / 3.f, 0, 0}, {-1 / 3.f, r3, 0}, {-1 / 3.f, -r3, 0}, {0, 0, 1 / 1.587f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int m = static_cast<int>(c.rows.size());
    std::vector<Vec3> x(m);
    ASSERT_FALSE(pseudo_inverse(c.rows.data(), m, kRankTolerance, x.data(), kNoPause));
    for (int k = 0; k < m; ++k) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(x[k][i], c.expected[k][i], kInverseTolerance)
            << "X(" << i << "," << k << "), X columns " << format_columns(x);
      }
    }
    expect_left_inverse(c.rows, x);
  }
}

// The flag: rows that do not span space, and the boundary of the tolerance (inclusive).
TEST(PseudoInverse, RankDeficiencyFlag) {
  struct Case {
    const char* name;
    std::vector<Vec3> rows;
    float tolerance;
    bool deficient;
  };
  const Case cases[] = {
      {"coplanar rows", {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, kRankTolerance, true},
      {"two rows", {{1, 0, 0}, {0, 1, 0}}, kRankTolerance, true},
      {"no rows", {}, kRankTolerance, true},
      // A singular value that is exactly zero fails even a zero tolerance.
      {"no rows, zero tolerance", {}, 0.0f, true},
      {"two rows, zero tolerance", {{1, 0, 0}, {0, 1, 0}}, 0.0f, true},
      {"zero row, zero tolerance", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0.0f, true},
      {"collinear rows", {{1, 2, 3}, {2, 4, 6}, {-1, -2, -3}, {3, 6, 9}}, kRankTolerance, true},
      // Singular values of 2 I are exactly 2: a tolerance of 2 rejects, one just below accepts.
      {"at tolerance", {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, 2.0f, true},
      {"just below the singular values",
       {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}},
       std::nextafter(2.0f, 0.0f),
       false},
      {"full rank, zero tolerance", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0.0f, false},
  };
  for (const Case& c : cases) {
    const int m = static_cast<int>(c.rows.size());
    std::vector<Vec3> x(std::max(m, 1));
    EXPECT_EQ(pseudo_inverse(c.rows.data(), m, c.tolerance, x.data(), kNoPause), c.deficient)
        << c.name;
  }
}

// Any random basis of 3 to 6 vectors spans space almost surely: X must be a left inverse.
TEST(PseudoInverse, RandomBasesHaveLeftInverse) {
  constexpr float kWellConditioned = 0.05f;  // smallest singular value kept, entries in [-1, 1]
  std::mt19937 rng(7u);
  std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
  for (int m = 3; m <= 6; ++m) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<Vec3> rows(m);
      for (Vec3& r : rows) r = {entry(rng), entry(rng), entry(rng)};
      std::vector<Vec3> x(m);
      SCOPED_TRACE(::testing::Message() << m << " rows, trial " << trial);
      // Random bases can be poorly conditioned; keep those whose inverse is well determined.
      if (pseudo_inverse(rows.data(), m, kWellConditioned, x.data(), kNoPause)) continue;
      expect_left_inverse(rows, x);
    }
  }
}

}  // namespace
}  // namespace pelorin
