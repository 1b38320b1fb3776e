// Angle between two orientations modulo the crystal symmetry.
#include "indexing/misorientation.hpp"

#include <algorithm>
#include <cmath>

namespace pelorin {

float misorientation_angle(const Mat3& a, const Mat3& b, const Mat3* ops, int count) {
  const Mat3 d = mul(a, transpose(b));
  float best = -1.0f;
  for (int s = 0; s < count; ++s) {
    // trace(S D^T) = sum over i, k of S(i,k) D(i,k)
    const Mat3& op = ops[s];
    float t = 0.0f;
    for (int i = 0; i < 3; ++i)
      t = t + (op(i, 0) * d(i, 0) + op(i, 1) * d(i, 1) + op(i, 2) * d(i, 2));
    if (t > 3.0f) t = 3.0f;  // round-off may push the trace of a rotation above 3
    if (t > best) best = t;
  }
  const float x = std::clamp((best - 1.0f) / 2.0f, -1.0f, 1.0f);
  return std::acos(x);
}

}  // namespace pelorin
