// Reciprocal basis, family normals and family members of the crystal.
#pragma once

#include "common/run_settings.hpp"
#include "console/console.hpp"
#include "crystal/crystal_model.hpp"

namespace pelorin {

// Fills reciprocalBasis, memberNormal and memberCount. A basis that does not
// span space or a family whose normal vanishes throws FatalError. The console
// takes the pause of a decomposition that does not converge.
void build_crystal_model(CrystalModel& crystal, const RunSettings& settings, Console& console);

// Members of family k (0-based) from its unit normal u: the images under the
// symmetry operations, duplicates up to sign removed.
void expand_family(CrystalModel& crystal, const RunSettings& settings, int k, const Vec3& u);

// Removes every vector that lies within p2/2 of an earlier one or of its
// reverse (|w_i . w_j| > cos(p2/2), strict); survivors keep their order.
// Returns the new length.
int remove_duplicate_members(Vec3* w, int length, float p2);

}  // namespace pelorin
