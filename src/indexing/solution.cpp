// What the result line reports of a pattern's best solution.
#include "indexing/solution.hpp"

#include <algorithm>
#include <cmath>

#include "common/constants.hpp"

namespace pelorin {

PatternFit pattern_fit(int all, const Solution& solution) {
  PatternFit r;
  if (solution.count <= 0 || solution.matchedCount <= 1) return r;
  r.solved = true;
  r.used = solution.matchedCount;
  // Double precision, all - f included; the degrees use single-precision pi.
  double q = (static_cast<double>(all) - static_cast<double>(solution.fit)) / r.used;
  q = std::clamp(q, -1.0, 1.0);
  r.fit = static_cast<float>(std::acos(q) * 180.0 / static_cast<double>(kPi));
  return r;
}

}  // namespace pelorin
