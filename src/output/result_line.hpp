// What one line of the result file reports of a pattern, as a value.
#pragma once

#include <cstdint>

#include "common/mat3.hpp"
#include "crystal/crystal_model.hpp"
#include "indexing/solution.hpp"

namespace pelorin {

struct ResultLine {
  std::int64_t pattern = 0;  // counted from 1
  int all = 0;               // measured vectors of the pattern
  PatternFit fit;            // solved, used vectors, fit angle in degrees
  Mat3 orientation;          // the reduced orientation (sample -> crystal) when solved
  // Bunge angles in degrees, single precision as written (before the file's
  // rounding to two decimals); -1 when unsolved.
  float phi1 = -1.0f;
  float Phi = -1.0f;
  float phi2 = -1.0f;
};

// The line of pattern i from its best solution: the orientation reduced by the
// crystal's symmetry and converted to Bunge angles.
ResultLine make_result_line(std::int64_t i, int all, const Solution& solution,
                            const CrystalModel& crystal);

}  // namespace pelorin
