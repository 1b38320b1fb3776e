// Small numerical helpers shared by the solvers and the angle computations.
#pragma once

#include <cmath>

namespace pelorin {

// |x| carrying the sign of y; y = -0 counts as positive.
inline float with_sign(float x, float y) { return y >= 0.0f ? std::fabs(x) : -std::fabs(x); }

// Arccosine of x limited to [-1, 1]: cosines computed from unit vectors may
// leave that range by round-off.
inline float clamped_acos(float x) {
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  return std::acos(x);
}

}  // namespace pelorin
