// Signed reflection directions of the crystal and their eight octant lists.
#pragma once

#include <array>
#include <vector>

#include "common/run_settings.hpp"
#include "common/vec3.hpp"
#include "crystal/crystal_model.hpp"
#include "tables/direction_index.hpp"

namespace pelorin {

struct ReflectionTable {
  int count = 0;
  std::vector<Vec3> direction;  // per member: -n first, then +n
  // List k holds, in table order, every direction within the cone about body
  // diagonal k; lists have no fixed capacity, so no direction is ever dropped.
  std::array<std::vector<Vec3>, 8> octantList;

  // Family (counted from 0) of each direction.
  std::vector<int> family;
  // Every direction that a near-unit vector u matches lies in the octant list
  // that u selects (the cones reach 16 degrees beyond any match), so the first
  // matching entry of that list is the first matching entry of the table: the
  // index finds it without scanning the list.
  DirectionIndex index;
  bool indexed = false;
};

// The eight body diagonals, divided by sqrt(3), in octant order.
const std::array<Vec3, 8>& octant_diagonals();

void build_reflection_table(ReflectionTable& table, const CrystalModel& crystal,
                            const RunSettings& settings);

}  // namespace pelorin
