// Rotation carrying one pair of directions onto another.
#pragma once

#include "common/constants.hpp"
#include "common/mat3.hpp"

namespace pelorin {

// The pair frame [a x b, a + b, a - b], columns divided by their lengths. False
// when any length is below 2e-7 (a and b parallel, equal or opposite); frame is
// then not written.
inline bool pair_frame(const Vec3& a, const Vec3& b, Mat3& frame) {
  const Vec3 columns[3] = {cross(a, b), a + b, a - b};
  // All three lengths first: the table build makes millions of frames.
  const float lengths[3] = {norm(columns[0]), norm(columns[1]), norm(columns[2])};
  for (int j = 0; j < 3; ++j)
    if (lengths[j] < kNullLength) return false;
  for (int j = 0; j < 3; ++j) {
    frame(0, j) = columns[j].x / lengths[j];
    frame(1, j) = columns[j].y / lengths[j];
    frame(2, j) = columns[j].z / lengths[j];
  }
  return true;
}

// T S^T: the rotation carrying the source frame onto the target frame, summed
// as orientation_from_two_pairs sums it.
inline Mat3 rotation_from_frames(const Mat3& target, const Mat3& source) {
  return mul(target, transpose(source));
}

// rotation = F(target) F(source)^T with the pair frame F(a, b) = [a x b, a + b, a - b]
// (columns normalised). failed is written on every call; rotation only on success.
void orientation_from_two_pairs(const Vec3& source_first, const Vec3& source_second,
                                const Vec3& target_first, const Vec3& target_second,
                                Mat3& rotation, bool& failed);

}  // namespace pelorin
