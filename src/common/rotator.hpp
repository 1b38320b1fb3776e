// A rotation applied to many vectors, with its columns held in vector registers.
#pragma once

#include "common/mat3.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelorin {

// Each lane r sums (R(r,0) x + R(r,1) y) + R(r,2) z, in the order mul(R, v)
// uses, and SSE arithmetic rounds like scalar single precision: the results
// are the same bits as mul(R, v).
class Rotator {
 public:
#if defined(__SSE2__)
  explicit Rotator(const Mat3& r)
      : c0_(_mm_setr_ps(r(0, 0), r(1, 0), r(2, 0), 0.0f)),
        c1_(_mm_setr_ps(r(0, 1), r(1, 1), r(2, 1), 0.0f)),
        c2_(_mm_setr_ps(r(0, 2), r(1, 2), r(2, 2), 0.0f)) {}
  // From the columns, lane i of column j holding R(i, j) (lane 3 is not read).
  Rotator(__m128 c0, __m128 c1, __m128 c2) : c0_(c0), c1_(c1), c2_(c2) {}

  Vec3 apply(const Vec3& v) const {
    const __m128 u =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0_, _mm_set1_ps(v.x)), _mm_mul_ps(c1_, _mm_set1_ps(v.y))),
                   _mm_mul_ps(c2_, _mm_set1_ps(v.z)));
    alignas(16) float out[4];
    _mm_store_ps(out, u);
    return {out[0], out[1], out[2]};
  }

 private:
  __m128 c0_, c1_, c2_;
#else
  explicit Rotator(const Mat3& r) : r_(r) {}
  Vec3 apply(const Vec3& v) const { return mul(r_, v); }

 private:
  Mat3 r_;
#endif
};

}  // namespace pelorin
