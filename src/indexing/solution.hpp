// The best orientation found so far for the current pattern, and what the
// result line reports of it.
#pragma once

#include "common/mat3.hpp"

namespace pelorin {

struct Solution {
  int count = 0;  // 0: nothing stored for this pattern
  Mat3 rotation;  // sample frame -> crystal frame
  float fit = 0.0f;
  int matchedCount = 0;  // measured vectors the stored candidate matched
};

// Used vectors and fit angle of a pattern with `all` measured vectors.
struct PatternFit {
  bool solved = false;  // a solution that used at least two vectors
  int used = 0;         // 0 when unsolved
  float fit = 0.0f;     // degrees: arccos((all - f) / used)
};

// `used` is the matched count kept with the solution: decoding it from the fit
// sum (all - truncate(f)) fails on precise data, where the cosines of close
// matches sum above their count in single precision.
PatternFit pattern_fit(int all, const Solution& solution);

}  // namespace pelorin
