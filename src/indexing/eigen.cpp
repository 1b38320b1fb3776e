// Symmetric eigenproblem in single precision: Householder tridiagonalisation and the
// QL method with implicit shifts (EISPACK tred2/tql2).
#include "indexing/eigen.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "common/lanes.hpp"
#include "common/numeric.hpp"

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
namespace sse2 {

using V = __m128;
constexpr int kLanes = 4;
constexpr int kAllLanes = 0xF;
inline V add(V a, V b) { return _mm_add_ps(a, b); }
inline V sub(V a, V b) { return _mm_sub_ps(a, b); }
inline V mul(V a, V b) { return _mm_mul_ps(a, b); }
inline V div(V a, V b) { return _mm_div_ps(a, b); }
inline V root(V a) { return _mm_sqrt_ps(a); }
inline V and_(V a, V b) { return _mm_and_ps(a, b); }
inline V or_(V a, V b) { return _mm_or_ps(a, b); }
inline V andnot(V a, V b) { return _mm_andnot_ps(a, b); }
inline V xor_(V a, V b) { return _mm_xor_ps(a, b); }
inline V cmpeq(V a, V b) { return _mm_cmpeq_ps(a, b); }
inline V cmpneq(V a, V b) { return _mm_cmpneq_ps(a, b); }
inline V cmplt(V a, V b) { return _mm_cmplt_ps(a, b); }
inline V cmple(V a, V b) { return _mm_cmple_ps(a, b); }
inline V cmpgt(V a, V b) { return _mm_cmpgt_ps(a, b); }
inline V cmpge(V a, V b) { return _mm_cmpge_ps(a, b); }
inline int movemask(V a) { return _mm_movemask_ps(a); }
inline V set1(float x) { return _mm_set1_ps(x); }
inline V zeros() { return _mm_setzero_ps(); }
inline V bits(int b) { return _mm_castsi128_ps(_mm_set1_epi32(b)); }
inline V from_bits(int b) {
  return _mm_castsi128_ps(
      _mm_setr_epi32(-(b & 1), -((b >> 1) & 1), -((b >> 2) & 1), -((b >> 3) & 1)));
}

#include "indexing/eigen_lanes.inc"

}  // namespace sse2

#if defined(PELORIN_AVX2_LANES)
// Eight problems at once, compiled for AVX2 only here and run only where the
// processor has it. The comparisons are the ordered (or, for "not equal", the
// unordered) forms of the SSE ones, so NaN decides alike.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {

using V = __m256;
constexpr int kLanes = 8;
constexpr int kAllLanes = 0xFF;
inline V add(V a, V b) { return _mm256_add_ps(a, b); }
inline V sub(V a, V b) { return _mm256_sub_ps(a, b); }
inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
inline V div(V a, V b) { return _mm256_div_ps(a, b); }
inline V root(V a) { return _mm256_sqrt_ps(a); }
inline V and_(V a, V b) { return _mm256_and_ps(a, b); }
inline V or_(V a, V b) { return _mm256_or_ps(a, b); }
inline V andnot(V a, V b) { return _mm256_andnot_ps(a, b); }
inline V xor_(V a, V b) { return _mm256_xor_ps(a, b); }
inline V cmpeq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
inline V cmpneq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
inline V cmplt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
inline V cmple(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
inline V cmpgt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline V cmpge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline int movemask(V a) { return _mm256_movemask_ps(a); }
inline V set1(float x) { return _mm256_set1_ps(x); }
inline V zeros() { return _mm256_setzero_ps(); }
inline V bits(int b) { return _mm256_castsi256_ps(_mm256_set1_epi32(b)); }
inline V from_bits(int b) {
  return _mm256_castsi256_ps(_mm256_setr_epi32(-(b & 1), -((b >> 1) & 1), -((b >> 2) & 1),
                                               -((b >> 3) & 1), -((b >> 4) & 1), -((b >> 5) & 1),
                                               -((b >> 6) & 1), -((b >> 7) & 1)));
}

#include "indexing/eigen_lanes.inc"

}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

// Problems p of a (count of them, at most kWidth) transposed into the lanes,
// solved by `lanes`, then sorted one by one as the solo solver sorts.
template <int kWidth, typename Lanes>
void solve_in_lanes(const float (*a)[16], int count, float (*d)[4], float (*z)[16], int* ierr,
                    Lanes lanes) {
  alignas(32) float in[16][kWidth] = {};
  for (int p = 0; p < count; ++p)
    for (int k = 0; k < 16; ++k) in[k][p] = a[p][k];
  alignas(32) float dl[4][kWidth], zl[16][kWidth];
  int err[kWidth];
  lanes(in, dl, zl, err, count);
  for (int p = 0; p < count; ++p) {
    ierr[p] = err[p];
    for (int k = 0; k < 4; ++k) d[p][k] = dl[k][p];
    for (int k = 0; k < 16; ++k) z[p][k] = zl[k][p];
    if (err[p] == 0) sort_eigenpairs(4, 4, d[p], z[p]);
  }
}

void sse2_lanes(const float (*in)[4], float (*dl)[4], float (*zl)[4], int* err, int count) {
  sse2::V av[16], dv[4], ev[4], zv[16];
  for (int k = 0; k < 16; ++k) av[k] = _mm_load_ps(in[k]);
  sse2::tred2_lanes(av, dv, ev, zv);
  sse2::tql2_lanes(dv, ev, zv, err, count);
  for (int k = 0; k < 4; ++k) _mm_store_ps(dl[k], dv[k]);
  for (int k = 0; k < 16; ++k) _mm_store_ps(zl[k], zv[k]);
}

#if defined(PELORIN_AVX2_LANES)
__attribute__((target("avx2"))) void avx2_lanes(const float (*in)[8], float (*dl)[8],
                                                float (*zl)[8], int* err, int count) {
  avx2::V av[16], dv[4], ev[4], zv[16];
  for (int k = 0; k < 16; ++k) av[k] = _mm256_load_ps(in[k]);
  avx2::tred2_lanes(av, dv, ev, zv);
  avx2::tql2_lanes(dv, ev, zv, err, count);
  for (int k = 0; k < 4; ++k) _mm256_store_ps(dl[k], dv[k]);
  for (int k = 0; k < 16; ++k) _mm256_store_ps(zl[k], zv[k]);
}
#endif

}  // namespace
#endif

int eigen_lane_width() {
#if defined(PELORIN_AVX2_LANES)
  static const int width = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 8 : 4;
  }();
  return width;
#else
  return 4;
#endif
}

void symmetric_eigen_lanes(const float (*a)[16], int count, float (*d)[4], float (*z)[16],
                           int* ierr, int width) {
#if defined(__SSE2__)
#if defined(PELORIN_AVX2_LANES)
  if (width == 8 && count > 4) {
    solve_in_lanes<8>(a, count, d, z, ierr, avx2_lanes);
    return;
  }
#endif
  (void)width;
  solve_in_lanes<4>(a, count, d, z, ierr, sse2_lanes);
#else
  (void)width;
  for (int p = 0; p < count; ++p) {
    float e[4];
    householder_tridiagonalize(4, 4, a[p], d[p], e, z[p]);
    tridiagonal_ql_eigen(4, 4, d[p], e, z[p], ierr[p]);
  }
#endif
}

}  // namespace pelorin
