// Symmetric eigenproblem in single precision: Householder tridiagonalisation and the
// QL method with implicit shifts (EISPACK tred2/tql2).
#include "indexing/eigen.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "common/numeric.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelorin {

namespace {

constexpr float kRelativePrecision = 2.0e-7f;  // assumed unit round-off of float
constexpr int kMaxIterations = 30;             // per eigenvalue

// Sizes known when compiling (the 4 x 4 of the rotation refinement, which lets
// the compiler unroll the loops) or only at run time; the arithmetic is the same.
struct Order4 {
  static constexpr int nm = 4;
  static constexpr int n = 4;
};
struct AnyOrder {
  int nm;
  int n;
};

template <typename Size>
void tred2(Size size, const float* a, float* d, float* e, float* z);
template <typename Size>
void tql2(Size size, float* d, float* e, float* z, int& ierr);
void sort_eigenpairs(int nm, int n, float* d, float* z);

}  // namespace

void householder_tridiagonalize(int nm, int n, const float* a, float* d, float* e, float* z) {
  if (nm == 4 && n == 4)
    tred2(Order4{}, a, d, e, z);
  else
    tred2(AnyOrder{nm, n}, a, d, e, z);
}

void tridiagonal_ql_eigen(int nm, int n, float* d, float* e, float* z, int& ierr) {
  if (nm == 4 && n == 4)
    tql2(Order4{}, d, e, z, ierr);
  else
    tql2(AnyOrder{nm, n}, d, e, z, ierr);
}

namespace {

// Reduces the symmetric matrix a (order n, row dimension nm, lower triangle read)
// to tridiagonal form Q^T a Q by Householder reflections, row n first.
// Out: d the diagonal, e the subdiagonal (e[i] couples rows i-1 and i, e[0] = 0),
// z = Q, orthogonal. Method: EISPACK tred2 (Martin, Reinsch and Wilkinson).
template <typename Size>
void tred2(Size size, const float* a, float* d, float* e, float* z) {
  const int nm = size.nm;
  const int n = size.n;
  auto Z = [&](int i, int j) -> float& { return z[i + nm * j]; };

  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) Z(i, j) = a[i + nm * j];

  for (int i = n - 1; i >= 1; --i) {
    const int l = i - 1;
    float h = 0.0f;
    float scale = 0.0f;
    if (l >= 1)
      for (int k = 0; k <= l; ++k) scale += std::fabs(Z(i, k));
    // Row i is already tridiagonal (or zero): no reflection.
    if (l < 1 || scale == 0.0f) {
      e[i] = Z(i, l);
      d[i] = 0.0f;
      continue;
    }

    // Scaling keeps the sum of squares clear of overflow and underflow.
    for (int k = 0; k <= l; ++k) {
      Z(i, k) /= scale;
      h += Z(i, k) * Z(i, k);
    }
    float f = Z(i, l);
    // Sign chosen opposite to f so that f - g does not cancel.
    float g = -with_sign(std::sqrt(h), f);
    e[i] = scale * g;
    h -= f * g;
    Z(i, l) = f - g;

    // p = A u / h into e[0..l], and f = u^T p; z(.,i) keeps u / h.
    f = 0.0f;
    for (int j = 0; j <= l; ++j) {
      Z(j, i) = Z(i, j) / h;
      g = 0.0f;
      for (int k = 0; k <= j; ++k) g += Z(j, k) * Z(i, k);
      for (int k = j + 1; k <= l; ++k) g += Z(k, j) * Z(i, k);
      e[j] = g / h;
      f += e[j] * Z(i, j);
    }

    // q = p - (f / 2h) u; A = A - q u^T - u q^T on the lower triangle.
    const float hh = f / (h + h);
    for (int j = 0; j <= l; ++j) {
      f = Z(i, j);
      g = e[j] - hh * f;
      e[j] = g;
      for (int k = 0; k <= j; ++k) Z(j, k) = Z(j, k) - f * e[k] - g * Z(i, k);
    }
    d[i] = h;
  }

  d[0] = 0.0f;
  e[0] = 0.0f;

  // Accumulate the reflections into z; d[i] != 0 marks a row that had one.
  for (int i = 0; i < n; ++i) {
    const int l = i - 1;
    if (d[i] != 0.0f) {
      for (int j = 0; j <= l; ++j) {
        float g = 0.0f;
        for (int k = 0; k <= l; ++k) g += Z(i, k) * Z(k, j);
        for (int k = 0; k <= l; ++k) Z(k, j) -= g * Z(k, i);
      }
    }
    d[i] = Z(i, i);
    Z(i, i) = 1.0f;
    for (int j = 0; j <= l; ++j) {
      Z(i, j) = 0.0f;
      Z(j, i) = 0.0f;
    }
  }
}

// Selection sort, ascending; only a strictly smaller value displaces the
// current choice, so equal eigenvalues are not swapped. Columns of z follow.
void sort_eigenpairs(int nm, int n, float* d, float* z) {
  auto Z = [&](int i, int j) -> float& { return z[i + nm * j]; };
  for (int i = 0; i < n - 1; ++i) {
    int k = i;
    float p = d[i];
    for (int j = i + 1; j < n; ++j) {
      if (d[j] < p) {
        k = j;
        p = d[j];
      }
    }
    if (k != i) {
      d[k] = d[i];
      d[i] = p;
      for (int row = 0; row < n; ++row) {
        const float t = Z(row, i);
        Z(row, i) = Z(row, k);
        Z(row, k) = t;
      }
    }
  }
}

// Eigenvalues and eigenvectors of the symmetric tridiagonal matrix (d, e) whose
// reduction matrix is z (order n, row dimension nm).
// Out: d the eigenvalues in ascending order, z the unit eigenvectors as columns in
// the same order, ierr 0 or the (1-based) index of the eigenvalue that failed to
// converge in 30 iterations. Method: EISPACK tql2 (Bowdler, Martin, Reinsch and
// Wilkinson), QL with implicit shifts.
template <typename Size>
void tql2(Size size, float* d, float* e, float* z, int& ierr) {
  const int nm = size.nm;
  const int n = size.n;
  auto Z = [&](int i, int j) -> float& { return z[i + nm * j]; };

  ierr = 0;
  if (n == 1) return;

  // From here e[i] couples rows i and i+1.
  for (int i = 1; i < n; ++i) e[i - 1] = e[i];
  e[n - 1] = 0.0f;

  float f = 0.0f;  // accumulated shift
  float b = 0.0f;  // negligibility threshold, never lowered
  for (int l = 0; l < n; ++l) {
    int iterations = 0;
    float h = kRelativePrecision * (std::fabs(d[l]) + std::fabs(e[l]));
    if (b < h) b = h;

    // Smallest negligible subdiagonal element at or after l; e[n-1] = 0 stops the
    // search, and the bound keeps a NaN from running past the end.
    int m = l;
    while (m < n - 1 && !(std::fabs(e[m]) <= b)) ++m;

    if (m > l) {
      do {
        if (iterations == kMaxIterations) {
          ierr = l + 1;
          return;
        }
        ++iterations;

        // Shift from the leading 2 x 2 block.
        float g = d[l];
        float p = (d[l + 1] - g) / (2.0f * e[l]);
        float r = std::sqrt(p * p + 1.0f);
        d[l] = e[l] / (p + with_sign(r, p));
        h = g - d[l];
        for (int i = l + 1; i < n; ++i) d[i] -= h;
        f += h;

        // QL sweep by plane rotations from m-1 up to l; the branches keep the
        // rotation's tangent at most 1 in magnitude.
        p = d[m];
        float cs = 1.0f;
        float sn = 0.0f;
        for (int i = m - 1; i >= l; --i) {
          g = cs * e[i];
          h = cs * p;
          if (std::fabs(p) >= std::fabs(e[i])) {
            cs = e[i] / p;
            r = std::sqrt(cs * cs + 1.0f);
            e[i + 1] = sn * p * r;
            sn = cs / r;
            cs = 1.0f / r;
          } else {
            cs = p / e[i];
            r = std::sqrt(cs * cs + 1.0f);
            e[i + 1] = sn * e[i] * r;
            sn = 1.0f / r;
            cs = cs * sn;
          }
          p = cs * d[i] - sn * g;
          d[i + 1] = h + sn * (cs * g + sn * d[i]);
#if defined(__SSE2__)
          if constexpr (std::is_same_v<Size, Order4>) {
            // The four rows side by side (columns are contiguous): the same
            // products and sums per row, rounded alike.
            float* zi = &Z(0, i);
            const __m128 here = _mm_loadu_ps(zi);
            const __m128 next = _mm_loadu_ps(zi + 4);
            const __m128 c4 = _mm_set1_ps(cs), s4 = _mm_set1_ps(sn);
            _mm_storeu_ps(zi + 4, _mm_add_ps(_mm_mul_ps(s4, here), _mm_mul_ps(c4, next)));
            _mm_storeu_ps(zi, _mm_sub_ps(_mm_mul_ps(c4, here), _mm_mul_ps(s4, next)));
            continue;
          }
#endif
          for (int k = 0; k < n; ++k) {
            h = Z(k, i + 1);
            Z(k, i + 1) = sn * Z(k, i) + cs * h;
            Z(k, i) = cs * Z(k, i) - sn * h;
          }
        }
        e[l] = sn * p;
        d[l] = cs * p;
      } while (std::fabs(e[l]) > b);
    }
    d[l] += f;
  }

  sort_eigenpairs(nm, n, d, z);
}

}  // namespace

#if defined(__SSE2__)
namespace {

// Four problems side by side: lane p of every vector belongs to problem p.
// Where the solo code branches, every lane computes and a mask keeps the
// result only where that lane takes the branch; SSE arithmetic rounds as
// scalar single precision, so each lane follows its solo computation bit for
// bit.
inline __m128 select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
inline __m128 magnitude(__m128 x) {
  return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}
inline __m128 negated(__m128 x) {
  return _mm_xor_ps(x, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))));
}
// with_sign(x, y): |x| when y >= 0, else -|x|.
inline __m128 with_sign4(__m128 x, __m128 y) {
  const __m128 a = magnitude(x);
  return select(_mm_cmpge_ps(y, _mm_setzero_ps()), a, negated(a));
}

void tred2_lanes(const __m128* a, __m128* d, __m128* e, __m128* z) {
  constexpr int n = 4;
  auto Z = [z](int i, int j) -> __m128& { return z[i + n * j]; };
  const __m128 zero = _mm_setzero_ps();
  for (int k = 0; k < n * n; ++k) z[k] = zero;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) Z(i, j) = a[i + n * j];

  for (int i = n - 1; i >= 1; --i) {
    const int l = i - 1;
    if (l < 1) {
      e[i] = Z(i, l);
      d[i] = zero;
      continue;
    }
    __m128 scale = zero;
    for (int k = 0; k <= l; ++k) scale = _mm_add_ps(scale, magnitude(Z(i, k)));
    // Lanes with scale 0 skip the reflection: their state is put back below.
    const __m128 skip = _mm_cmpeq_ps(scale, zero);
    __m128 oldZ[n * n], oldE[n];
    for (int k = 0; k < n * n; ++k) oldZ[k] = z[k];
    for (int k = 0; k < n; ++k) oldE[k] = e[k];

    __m128 h = zero;
    for (int k = 0; k <= l; ++k) {
      Z(i, k) = _mm_div_ps(Z(i, k), scale);
      h = _mm_add_ps(h, _mm_mul_ps(Z(i, k), Z(i, k)));
    }
    __m128 f = Z(i, l);
    __m128 g = negated(with_sign4(_mm_sqrt_ps(h), f));
    e[i] = _mm_mul_ps(scale, g);
    h = _mm_sub_ps(h, _mm_mul_ps(f, g));
    Z(i, l) = _mm_sub_ps(f, g);

    f = zero;
    for (int j = 0; j <= l; ++j) {
      Z(j, i) = _mm_div_ps(Z(i, j), h);
      g = zero;
      for (int k = 0; k <= j; ++k) g = _mm_add_ps(g, _mm_mul_ps(Z(j, k), Z(i, k)));
      for (int k = j + 1; k <= l; ++k) g = _mm_add_ps(g, _mm_mul_ps(Z(k, j), Z(i, k)));
      e[j] = _mm_div_ps(g, h);
      f = _mm_add_ps(f, _mm_mul_ps(e[j], Z(i, j)));
    }

    const __m128 hh = _mm_div_ps(f, _mm_add_ps(h, h));
    for (int j = 0; j <= l; ++j) {
      f = Z(i, j);
      g = _mm_sub_ps(e[j], _mm_mul_ps(hh, f));
      e[j] = g;
      for (int k = 0; k <= j; ++k)
        Z(j, k) = _mm_sub_ps(_mm_sub_ps(Z(j, k), _mm_mul_ps(f, e[k])), _mm_mul_ps(g, Z(i, k)));
    }
    d[i] = h;

    const __m128 skipE = oldZ[i + n * l];
    for (int k = 0; k < n * n; ++k) z[k] = select(skip, oldZ[k], z[k]);
    for (int k = 0; k < n; ++k) e[k] = select(skip, oldE[k], e[k]);
    e[i] = select(skip, skipE, e[i]);
    d[i] = select(skip, zero, d[i]);
  }

  d[0] = zero;
  e[0] = zero;

  for (int i = 0; i < n; ++i) {
    const int l = i - 1;
    const __m128 reflected = _mm_cmpneq_ps(d[i], zero);
    for (int j = 0; j <= l; ++j) {
      __m128 g = zero;
      for (int k = 0; k <= l; ++k) g = _mm_add_ps(g, _mm_mul_ps(Z(i, k), Z(k, j)));
      for (int k = 0; k <= l; ++k)
        Z(k, j) = select(reflected, _mm_sub_ps(Z(k, j), _mm_mul_ps(g, Z(k, i))), Z(k, j));
    }
    d[i] = Z(i, i);
    Z(i, i) = _mm_set1_ps(1.0f);
    for (int j = 0; j <= l; ++j) {
      Z(i, j) = zero;
      Z(j, i) = zero;
    }
  }
}

// tql2 on the four lanes; ierr[p] as the solo routine sets it. Lanes that fail
// stop changing, as the solo routine returns at once.
void tql2_lanes(__m128* d, __m128* e, __m128* z, int* ierr, int lanes) {
  constexpr int n = 4;
  auto Z = [z](int i, int j) -> __m128& { return z[i + n * j]; };
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  for (int p = 0; p < 4; ++p) ierr[p] = 0;
  int failed = ~((1 << lanes) - 1) & 0xF;  // unused lanes count as stopped

  for (int i = 1; i < n; ++i) e[i - 1] = e[i];
  e[n - 1] = zero;

  __m128 f = zero;
  __m128 b = zero;
  for (int l = 0; l < n; ++l) {
    int iterations[4] = {0, 0, 0, 0};
    const __m128 h0 =
        _mm_mul_ps(_mm_set1_ps(kRelativePrecision), _mm_add_ps(magnitude(d[l]), magnitude(e[l])));
    b = select(_mm_cmplt_ps(b, h0), h0, b);

    // m per lane: the first index from l whose subdiagonal is negligible.
    int m[4] = {n - 1, n - 1, n - 1, n - 1};
    for (int k = n - 2; k >= l; --k) {
      const int small = _mm_movemask_ps(_mm_cmple_ps(magnitude(e[k]), b));
      for (int p = 0; p < 4; ++p)
        if (small & (1 << p)) m[p] = k;
    }
    int active = 0;
    for (int p = 0; p < 4; ++p)
      if (m[p] > l) active |= 1 << p;
    active &= ~failed;

    while (active != 0) {
      for (int p = 0; p < 4; ++p) {
        if (!(active & (1 << p))) continue;
        if (iterations[p] == kMaxIterations) {
          ierr[p] = l + 1;
          failed |= 1 << p;
          active &= ~(1 << p);
        } else {
          ++iterations[p];
        }
      }
      if (active == 0) break;
      const auto laneMask = [](int bits) {
        return _mm_castsi128_ps(_mm_setr_epi32(-(bits & 1), -((bits >> 1) & 1), -((bits >> 2) & 1),
                                               -((bits >> 3) & 1)));
      };
      const __m128 run = laneMask(active);

      // Shift from the leading 2 x 2 block.
      const __m128 g0 = d[l];
      __m128 p = _mm_div_ps(_mm_sub_ps(d[l + 1], g0), _mm_mul_ps(_mm_set1_ps(2.0f), e[l]));
      __m128 r = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(p, p), one));
      const __m128 dl = _mm_div_ps(e[l], _mm_add_ps(p, with_sign4(r, p)));
      const __m128 h = _mm_sub_ps(g0, dl);
      d[l] = select(run, dl, d[l]);
      for (int i = l + 1; i < n; ++i) d[i] = select(run, _mm_sub_ps(d[i], h), d[i]);
      f = select(run, _mm_add_ps(f, h), f);

      // QL sweep from m-1 up to l; lane p takes part while i < m[p].
      int top = l;
      for (int q = 0; q < 4; ++q)
        if (active & (1 << q)) top = std::max(top, m[q]);
      p = d[n - 1];
      for (int k = n - 2; k >= l; --k) {
        int at = 0;
        for (int q = 0; q < 4; ++q)
          if (m[q] == k) at |= 1 << q;
        p = select(laneMask(at), d[k], p);
      }
      __m128 cs = one;
      __m128 sn = zero;
      for (int i = top - 1; i >= l; --i) {
        int part = 0;
        for (int q = 0; q < 4; ++q)
          if (i < m[q]) part |= 1 << q;
        const __m128 take = laneMask(part & active);
        const __m128 g = _mm_mul_ps(cs, e[i]);
        const __m128 hh = _mm_mul_ps(cs, p);
        // |p| >= |e[i]|: c = e/p, r = sqrt(c c + 1), sin = c / r, cos = 1 / r;
        // otherwise c = p/e, sin = 1 / r, cos = c (1 / r).
        const __m128 pLarger = _mm_cmpge_ps(magnitude(p), magnitude(e[i]));
        const __m128 larger = select(pLarger, p, e[i]);
        const __m128 c = _mm_div_ps(select(pLarger, e[i], p), larger);
        r = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(c, c), one));
        const __m128 next = _mm_mul_ps(_mm_mul_ps(sn, larger), r);
        const __m128 inverse = _mm_div_ps(one, r);
        const __m128 sn1 = select(pLarger, _mm_div_ps(c, r), inverse);
        const __m128 cs1 = select(pLarger, inverse, _mm_mul_ps(c, inverse));
        const __m128 p1 = _mm_sub_ps(_mm_mul_ps(cs1, d[i]), _mm_mul_ps(sn1, g));
        const __m128 d1 =
            _mm_add_ps(hh, _mm_mul_ps(sn1, _mm_add_ps(_mm_mul_ps(cs1, g), _mm_mul_ps(sn1, d[i]))));
        e[i + 1] = select(take, next, e[i + 1]);
        d[i + 1] = select(take, d1, d[i + 1]);
        for (int k = 0; k < n; ++k) {
          const __m128 zi = Z(k, i), zn = Z(k, i + 1);
          Z(k, i + 1) = select(take, _mm_add_ps(_mm_mul_ps(sn1, zi), _mm_mul_ps(cs1, zn)), zn);
          Z(k, i) = select(take, _mm_sub_ps(_mm_mul_ps(cs1, zi), _mm_mul_ps(sn1, zn)), zi);
        }
        cs = select(take, cs1, cs);
        sn = select(take, sn1, sn);
        p = select(take, p1, p);
      }
      e[l] = select(run, _mm_mul_ps(sn, p), e[l]);
      d[l] = select(run, _mm_mul_ps(cs, p), d[l]);
      active &= _mm_movemask_ps(_mm_cmpgt_ps(magnitude(e[l]), b));
    }
    const __m128 going = _mm_castsi128_ps(_mm_setr_epi32(
        -((~failed) & 1), -((~failed >> 1) & 1), -((~failed >> 2) & 1), -((~failed >> 3) & 1)));
    d[l] = select(going, _mm_add_ps(d[l], f), d[l]);
  }
}

}  // namespace
#endif

void symmetric_eigen4(const float (*a)[16], int count, float (*d)[4], float (*z)[16], int* ierr) {
#if defined(__SSE2__)
  alignas(16) float lane[4][16] = {};
  for (int p = 0; p < count; ++p)
    for (int k = 0; k < 16; ++k) lane[p][k] = a[p][k];
  __m128 av[16], dv[4], ev[4], zv[16];
  for (int k = 0; k < 16; ++k) av[k] = _mm_setr_ps(lane[0][k], lane[1][k], lane[2][k], lane[3][k]);
  tred2_lanes(av, dv, ev, zv);
  int err[4];
  tql2_lanes(dv, ev, zv, err, count);
  alignas(16) float dl[4][4], zl[16][4];
  for (int k = 0; k < 4; ++k) _mm_store_ps(dl[k], dv[k]);
  for (int k = 0; k < 16; ++k) _mm_store_ps(zl[k], zv[k]);
  for (int p = 0; p < count; ++p) {
    ierr[p] = err[p];
    for (int k = 0; k < 4; ++k) d[p][k] = dl[k][p];
    for (int k = 0; k < 16; ++k) z[p][k] = zl[k][p];
    if (err[p] == 0) sort_eigenpairs(4, 4, d[p], z[p]);
  }
#else
  for (int p = 0; p < count; ++p) {
    float e[4];
    householder_tridiagonalize(4, 4, a[p], d[p], e, z[p]);
    tridiagonal_ql_eigen(4, 4, d[p], e, z[p], ierr[p]);
  }
#endif
}

}  // namespace pelorin
