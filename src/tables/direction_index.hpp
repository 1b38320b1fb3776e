// A cube-map grid over the unit sphere that finds, for a direction u, every
// reflection direction that may lie within the matching tolerance of u.
#pragma once

#include <vector>

#include "common/vec3.hpp"

namespace pelorin {

// Each cell lists, in ascending table order, the entries whose angle to some
// direction of the cell may be below the tolerance (with a safety margin), so
// that the first entry of the cell passing the exact test is the first entry
// of the whole table passing it.
class DirectionIndex {
 public:
  void build(const std::vector<Vec3>& directions, float toleranceRadians);

  // Entries [begin, end) of the cell holding u; empty when u has no direction.
  struct Range {
    const int* begin;
    const int* end;
  };
  Range candidates(const Vec3& u) const;

 private:
  int cell_of(const Vec3& u) const;

  int grid_ = 0;
  std::vector<int> start_;    // 6 grid^2 + 1 offsets into entries_
  std::vector<int> entries_;  // table indices
};

}  // namespace pelorin
