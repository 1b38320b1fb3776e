// The crystal: basis, families of reflecting planes, symmetry operations and the
// symmetry-equivalent unit normals (members) of every family.
#pragma once

#include <array>

#include "common/constants.hpp"
#include "common/mat3.hpp"
#include "common/vec3.hpp"

namespace pelorin {

struct CrystalModel {
  // Filled by the input file reader (defaults first).
  int basisCount = 3;
  std::array<Vec3, kMaxBasis> basis{};
  int familyCount = 4;
  std::array<std::array<int, kMaxBasis>, kMaxFamilies> millerIndices{};
  int symmetryCount = 24;
  std::array<Mat3, kMaxSymmetry> symmetry{};

  // Computed by build_crystal_model: reciprocal vector j belongs to basis vector j.
  std::array<Vec3, kMaxBasis> reciprocalBasis{};
  std::array<std::array<Vec3, kMaxSymmetry>, kMaxFamilies> memberNormal{};
  std::array<int, kMaxFamilies> memberCount{};
};

}  // namespace pelorin
