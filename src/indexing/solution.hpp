// The best orientation found so far for the current pattern.
#pragma once

#include "common/mat3.hpp"

namespace pelorin {

struct Solution {
  int count = 0;  // 0: nothing stored for this pattern
  Mat3 rotation;  // sample frame -> crystal frame
  float fit = 0.0f;
};

}  // namespace pelorin
