// Angle between two orientations modulo the crystal symmetry.
#pragma once

#include "common/mat3.hpp"

namespace pelorin {

// Smallest rotation angle (radians, 0 to pi) of S A B^T over the operations
// S = ops[0..count-1]; pi when there are none.
float misorientation_angle(const Mat3& a, const Mat3& b, const Mat3* ops, int count);

// trace(S D^T) = sum over i, k of S(i,k) D(i,k), summed as misorientation_angle
// sums it and limited to 3 (round-off may push the trace of a rotation above 3).
inline float symmetry_trace(const Mat3& op, const Mat3& d) {
  float t = 0.0f;
  for (int i = 0; i < 3; ++i)
    t = t + (op(i, 0) * d(i, 0) + op(i, 1) * d(i, 1) + op(i, 2) * d(i, 2));
  return t > 3.0f ? 3.0f : t;
}

// The rotation angle that misorientation_angle gives for the largest trace best
// (-1 when there are no operations).
float angle_from_best_trace(float best);

}  // namespace pelorin
