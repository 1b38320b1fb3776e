// Lattice directions for Laue patterns: the cubic-basis test and every coprime
// index triple up to a maximum index.
#pragma once

#include <array>
#include <vector>

#include "crystal/crystal_model.hpp"

namespace pelorin {

// Whether the basis is cubic: three perpendicular basis vectors of equal length
// (to 1e-4 of the lengths).
bool is_cubic_basis(const CrystalModel& crystal);

// Every coprime hkl with no index above maxIndex in magnitude, one of each +-
// pair (the first index that is not 0 positive), in h, k, l order.
std::vector<std::array<int, 3>> coprime_indices(int maxIndex);

}  // namespace pelorin
