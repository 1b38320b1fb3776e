// One measured pattern: unit scattering vectors in the sample frame.
#pragma once

#include <array>

#include "common/constants.hpp"
#include "common/vec3.hpp"

namespace pelorin {

struct Pattern {
  int vectorCount = 0;
  int countAsRead = 0;  // before null vectors were dropped; an empty count repeats it
  std::array<Vec3, kMaxVectors> vectors{};
};

}  // namespace pelorin
