// Angle between two orientations modulo the crystal symmetry.
#include "crystal/misorientation.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"

namespace pelorin {

float misorientation_angle(const Mat3& a, const Mat3& b, const Mat3* ops, int count) {
  const Mat3 d = mul(a, transpose(b));
  float best = -1.0f;
  for (int s = 0; s < count; ++s) {
    const float t = symmetry_trace(ops[s], d);
    if (t > best) best = t;
  }
  return angle_from_best_trace(best);
}

float angle_from_best_trace(float best) { return clamped_acos((best - 1.0f) / 2.0f); }

}  // namespace pelorin
