// The systematic absences of a gemmi space group as the core's reflection conditions.
#pragma once

#include <gemmi/symmetry.hpp>

#include "crystal/reflection_conditions.hpp"

namespace pelorin::header {

// Every operation of the group (its coset representatives with each centring
// translation) whose translation is not a lattice vector: h is then absent
// exactly when gemmi's GroupOps::is_systematically_absent says so.
ReflectionConditions reflection_conditions(const gemmi::SpaceGroup& group);

}  // namespace pelorin::header
