// Singular value decomposition (Golub-Reinsch) and the pseudo-inverse of a basis matrix.
#include "crystal/svd.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#include "common/numeric.hpp"

namespace pelorin {

namespace {

constexpr int kMaxColumns = 8;    // largest n the work vector holds
constexpr int kMaxBasisRows = 6;  // largest basis handed to pseudo_inverse
constexpr int kBasisColumns = 3;  // a basis vector has three components
constexpr int kMaxSweeps = 30;    // QR sweeps allowed per singular value

// True when x is too small to change the norm estimate. The sum is stored in a float first so
// that no wider intermediate precision can make a round-off sized element look significant.
bool negligible(float x, float anorm) {
  const volatile float sum = std::fabs(x) + anorm;
  return sum == anorm;
}

// Column-major element access with a leading dimension.
struct Matrix {
  float* data;
  int ld;
  float& operator()(int row, int col) const { return data[row + col * ld]; }
};

// Applies the plane rotation (c, s) to columns p and q of the first `rows` rows:
// column p becomes p c + q s, column q becomes q c - p s.
void rotate_columns(const Matrix& m, int rows, int p, int q, float c, float s) {
  for (int r = 0; r < rows; ++r) {
    const float y = m(r, p);
    const float z = m(r, q);
    m(r, p) = y * c + z * s;
    m(r, q) = z * c - y * s;
  }
}

}  // namespace

float stable_hypot(float x, float y) {
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  // Divide by the larger magnitude so that the square cannot overflow or underflow.
  if (ax > ay) {
    const float r = ay / ax;
    return ax * std::sqrt(1.0f + r * r);
  }
  if (ay == 0.0f) return 0.0f;
  const float r = ax / ay;
  return ay * std::sqrt(1.0f + r * r);
}

// Golub-Reinsch singular value decomposition, single precision.
// In:  a, m x n column-major (leading dimension lda), n <= 8; m may be below n or zero.
// Out: a holds U (m x n), w the n singular values (unsorted, >= 0 once converged),
//      v the n x n matrix V (leading dimension ldv), so that A = U diag(w) V^T.
// Method: Householder reduction to upper bidiagonal form, accumulation of the right-hand
// transformations into V and of the left-hand ones into a, then implicitly shifted QR sweeps
// on the bidiagonal form (Golub and Reinsch, Numer. Math. 14 (1970) 403-420).
void svdcmp(float* a_data, int m, int n, int lda, float* w, float* v_data, int ldv,
            const std::function<void()>& on_no_convergence) {
  assert(n >= 0 && n <= kMaxColumns);
  const Matrix a{a_data, lda};
  const Matrix v{v_data, ldv};
  std::array<float, kMaxColumns> e{};  // superdiagonal of the bidiagonal form; e[0] stays 0

  // Step 1: Householder bidiagonalisation. Column i is reduced below the diagonal, then row i
  // right of the superdiagonal. Each vector is scaled by the sum of its magnitudes first, which
  // keeps the sum of squares clear of overflow and underflow.
  float g = 0.0f;
  float scale = 0.0f;
  float anorm = 0.0f;
  int l = 0;
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    e[i] = scale * g;
    g = 0.0f;
    float s = 0.0f;
    scale = 0.0f;
    if (i < m) {
      for (int k = i; k < m; ++k) scale += std::fabs(a(k, i));
      if (scale != 0.0f) {
        for (int k = i; k < m; ++k) {
          a(k, i) /= scale;
          s += a(k, i) * a(k, i);
        }
        float f = a(i, i);
        // Sign opposite to f: the difference f - g below then never cancels.
        g = -with_sign(std::sqrt(s), f);
        const float h = f * g - s;
        a(i, i) = f - g;
        for (int j = l; j < n; ++j) {
          s = 0.0f;
          for (int k = i; k < m; ++k) s += a(k, i) * a(k, j);
          f = s / h;
          for (int k = i; k < m; ++k) a(k, j) += f * a(k, i);
        }
        for (int k = i; k < m; ++k) a(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0f;
    s = 0.0f;
    scale = 0.0f;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; ++k) scale += std::fabs(a(i, k));
      if (scale != 0.0f) {
        for (int k = l; k < n; ++k) {
          a(i, k) /= scale;
          s += a(i, k) * a(i, k);
        }
        const float f = a(i, l);
        g = -with_sign(std::sqrt(s), f);
        const float h = f * g - s;
        a(i, l) = f - g;
        for (int k = l; k < n; ++k) e[k] = a(i, k) / h;
        for (int j = l; j < m; ++j) {
          s = 0.0f;
          for (int k = l; k < n; ++k) s += a(j, k) * a(i, k);
          for (int k = l; k < n; ++k) a(j, k) += s * e[k];
        }
        for (int k = l; k < n; ++k) a(i, k) *= scale;
      }
    }
    anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(e[i]));
  }

  // Step 2a: right-hand transformations into V, from the last row reflector to the first.
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      if (g != 0.0f) {
        // Two divisions instead of one by the product: the product may underflow.
        for (int j = l; j < n; ++j) v(j, i) = (a(i, j) / a(i, l)) / g;
        for (int j = l; j < n; ++j) {
          float s = 0.0f;
          for (int k = l; k < n; ++k) s += a(i, k) * v(k, j);
          for (int k = l; k < n; ++k) v(k, j) += s * v(k, i);
        }
      }
      for (int j = l; j < n; ++j) {
        v(i, j) = 0.0f;
        v(j, i) = 0.0f;
      }
    }
    v(i, i) = 1.0f;
    g = e[i];
    l = i;
  }

  // Step 2b: left-hand transformations into a, which becomes U. Only min(m, n) column
  // reflectors exist, so m < n needs no special case.
  for (int i = std::min(m, n) - 1; i >= 0; --i) {
    l = i + 1;
    g = w[i];
    for (int j = l; j < n; ++j) a(i, j) = 0.0f;
    if (g != 0.0f) {
      g = 1.0f / g;
      for (int j = l; j < n; ++j) {
        float s = 0.0f;
        for (int k = l; k < m; ++k) s += a(k, i) * a(k, j);
        const float f = (s / a(i, i)) * g;
        for (int k = i; k < m; ++k) a(k, j) += f * a(k, i);
      }
      for (int j = i; j < m; ++j) a(j, i) *= g;
    } else {
      for (int j = i; j < m; ++j) a(j, i) = 0.0f;
    }
    a(i, i) += 1.0f;
  }

  // Step 3: diagonalisation, one singular value at a time from the last to the first.
  for (int k = n - 1; k >= 0; --k) {
    for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
      // Test for splitting: find the largest l such that e[l] is negligible (e[0] always is)
      // or w[l-1] is; in the second case e[l] must be cancelled first.
      bool cancel = true;
      int split = k;
      for (; split >= 0; --split) {
        if (split == 0 || negligible(e[split], anorm)) {
          cancel = false;
          break;
        }
        if (negligible(w[split - 1], anorm)) break;
      }
      l = split;
      if (cancel) {
        // w[l-1] is negligible: rotations from the left chase e[l] out of row l-1.
        const int nm = l - 1;
        float c = 0.0f;
        float s = 1.0f;
        for (int i = l; i <= k; ++i) {
          const float f = s * e[i];
          e[i] = c * e[i];
          if (negligible(f, anorm)) break;
          g = w[i];
          float h = stable_hypot(f, g);
          w[i] = h;
          h = 1.0f / h;
          c = g * h;
          s = -f * h;
          rotate_columns(a, m, nm, i, c, s);
        }
      }

      float z = w[k];
      if (l == k) {
        // Converged: singular values are kept non-negative, V absorbs the sign.
        if (z < 0.0f) {
          w[k] = -z;
          for (int j = 0; j < n; ++j) v(j, k) = -v(j, k);
        }
        break;
      }
      if (sweep == kMaxSweeps && on_no_convergence) on_no_convergence();

      // Shift from the trailing 2 x 2 block of B^T B.
      float x = w[l];
      const int nm = k - 1;
      float y = w[nm];
      g = e[nm];
      float h = e[k];
      float f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0f * h * y);
      g = stable_hypot(f, 1.0f);
      f = ((x - z) * (x + z) + h * ((y / (f + with_sign(g, f))) - h)) / x;

      // Implicit QR sweep: alternate right (V) and left (U) Givens rotations chase the bulge
      // down the bidiagonal from row l to row k.
      float c = 1.0f;
      float s = 1.0f;
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = e[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = stable_hypot(f, h);
        e[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        rotate_columns(v, n, j, i, c, s);
        z = stable_hypot(f, h);
        w[j] = z;
        // z = 0 leaves the rotation arbitrary; the previous one is kept.
        if (z != 0.0f) {
          z = 1.0f / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        rotate_columns(a, m, j, i, c, s);
      }
      e[l] = 0.0f;
      e[k] = f;
      w[k] = x;
    }
  }
}

// Pseudo-inverse X = V diag(1/w) U^T of the m x 3 basis matrix A (row i = rows[i]), with the
// rank test on the way: any singular value at or below tolerance means the rows do not span
// space. Returns true in that case without writing columns, false otherwise with the m columns
// of X in columns[0..m-1]. For m = 3 X is the inverse of A; for m > 3 the least-squares
// (Moore-Penrose) inverse, so X A = I either way.
bool pseudo_inverse(const Vec3* rows, int m, float tolerance, Vec3* columns,
                    const std::function<void()>& on_no_convergence) {
  assert(m >= 0 && m <= kMaxBasisRows);
  const int lda = std::max(m, 1);
  std::array<float, kMaxBasisRows * kBasisColumns> u{};
  std::array<float, kBasisColumns> w{};
  std::array<float, kBasisColumns * kBasisColumns> v{};
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < kBasisColumns; ++j) u[i + j * lda] = rows[i][j];
  }
  svdcmp(u.data(), m, kBasisColumns, lda, w.data(), v.data(), kBasisColumns, on_no_convergence);

  for (int i = 0; i < kBasisColumns; ++i) {
    if (std::fabs(w[i]) <= tolerance) return true;
    w[i] = 1.0f / w[i];
  }
  for (int k = 0; k < m; ++k) {
    for (int i = 0; i < kBasisColumns; ++i) {
      float sum = 0.0f;
      for (int j = 0; j < kBasisColumns; ++j) {
        sum += (v[i + j * kBasisColumns] * w[j]) * u[k + j * lda];
      }
      columns[k][i] = sum;
    }
  }
  return false;
}

}  // namespace pelorin
