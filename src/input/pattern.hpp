// One measured pattern: unit scattering vectors in the sample frame.
#pragma once

#include <array>
#include <vector>

#include "common/constants.hpp"
#include "common/vec3.hpp"

namespace pelorin {

// A pattern of Laue mode: the first vectors of the file, strongest first, up
// to the header's maximum, each with its number in the file (vectors too short
// to have a direction are dropped, their numbers skipped).
struct LauePattern {
  int countAsRead = 0;  // as in the file; an empty count repeats it
  int leftOut = 0;      // vectors of the file after the header's maximum, not used
  std::vector<Vec3> vectors;
  std::vector<int> number;  // counted from 1
};

struct Pattern {
  int vectorCount = 0;
  int countAsRead = 0;  // before null vectors were dropped; an empty count repeats it
  std::array<Vec3, kMaxVectors> vectors{};
};

}  // namespace pelorin
