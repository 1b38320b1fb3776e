// Rotation carrying one pair of directions onto another.
#pragma once

#include "common/constants.hpp"
#include "common/mat3.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelorin {

// The pair frame [a x b, a + b, a - b], columns divided by their lengths. False
// when any length is below 2e-7 (a and b parallel, equal or opposite); frame is
// then not written.
inline bool pair_frame(const Vec3& a, const Vec3& b, Mat3& frame) {
  const Vec3 columns[3] = {cross(a, b), a + b, a - b};
#if defined(__SSE2__)
  // The three columns side by side (the table build makes millions of
  // frames): sqrt and division round like their scalar forms, and each norm
  // is summed x, y, z as norm() sums it.
  const __m128 x = _mm_setr_ps(columns[0].x, columns[1].x, columns[2].x, 1.0f);
  const __m128 y = _mm_setr_ps(columns[0].y, columns[1].y, columns[2].y, 0.0f);
  const __m128 z = _mm_setr_ps(columns[0].z, columns[1].z, columns[2].z, 0.0f);
  const __m128 length =
      _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
  if (_mm_movemask_ps(_mm_cmplt_ps(length, _mm_set1_ps(kNullLength))) & 0x7) return false;
  alignas(16) float fx[4], fy[4], fz[4];
  _mm_store_ps(fx, _mm_div_ps(x, length));
  _mm_store_ps(fy, _mm_div_ps(y, length));
  _mm_store_ps(fz, _mm_div_ps(z, length));
  for (int j = 0; j < 3; ++j) {
    frame(0, j) = fx[j];
    frame(1, j) = fy[j];
    frame(2, j) = fz[j];
  }
#else
  for (int j = 0; j < 3; ++j)
    if (norm(columns[j]) < kNullLength) return false;
  for (int j = 0; j < 3; ++j) {
    const float length = norm(columns[j]);
    frame(0, j) = columns[j].x / length;
    frame(1, j) = columns[j].y / length;
    frame(2, j) = columns[j].z / length;
  }
#endif
  return true;
}

// T S^T: the rotation carrying the source frame onto the target frame, summed
// as orientation_from_two_pairs sums it.
inline Mat3 rotation_from_frames(const Mat3& target, const Mat3& source) {
  return mul(target, transpose(source));
}

// rotation_from_frames(target, source) for one source and many targets: the
// source's entries are broadcast once (s[j][m] = S(j, m) in every lane), and
// column j of the rotation is one vector whose lane i sums
// (T(i,0) S(j,0) + T(i,1) S(j,1)) + T(i,2) S(j,2) as mul() does; lane 3 holds
// a sum of no use, which no reader looks at.
class SourceFrame {
 public:
#if defined(__SSE2__)
  explicit SourceFrame(const Mat3& source) {
    for (int j = 0; j < 3; ++j)
      for (int m = 0; m < 3; ++m) s_[j][m] = _mm_set1_ps(source(j, m));
  }

  void columns(const Mat3& target, __m128 (&c)[3]) const {
    const __m128 t0 = _mm_loadu_ps(&target.m[0]);  // lane 3 is not used
    const __m128 t1 = _mm_loadu_ps(&target.m[3]);
    const __m128 t2 = _mm_setr_ps(target.m[6], target.m[7], target.m[8], 0.0f);
    for (int j = 0; j < 3; ++j)
      c[j] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(t0, s_[j][0]), _mm_mul_ps(t1, s_[j][1])),
                        _mm_mul_ps(t2, s_[j][2]));
  }

 private:
  __m128 s_[3][3];
#else
  explicit SourceFrame(const Mat3& source) : source_(source) {}
  Mat3 rotation(const Mat3& target) const { return rotation_from_frames(target, source_); }

 private:
  Mat3 source_;
#endif
};

// rotation = F(target) F(source)^T with the pair frame F(a, b) = [a x b, a + b, a - b]
// (columns normalised). failed is written on every call; rotation only on success.
void orientation_from_two_pairs(const Vec3& source_first, const Vec3& source_second,
                                const Vec3& target_first, const Vec3& target_second, Mat3& rotation,
                                bool& failed);

}  // namespace pelorin
