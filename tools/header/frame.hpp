// The Cartesian frame of the header: basis vectors and the Laue class's rotations.
#pragma once

#include <array>
#include <gemmi/symmetry.hpp>
#include <gemmi/unitcell.hpp>
#include <vector>

namespace pelorin::header {

using Vector = std::array<double, 3>;

// Basis vectors (Angstrom) in the frame with a along x, b in the x-y plane and
// c completing a right-handed set. With fourIndex, the hexagonal four-vector
// basis a1, a2, a3 = -(a1 + a2), c.
std::vector<Vector> lattice_basis(const gemmi::UnitCell& cell, bool fourIndex);

// A rotation as the header writes it: the matrix that turns a vector by -angle
// about axis (equivalently by +angle about -axis) is the rotation meant.
struct AxisAngle {
  Vector axis;   // unit length
  double angle;  // degrees, 0 to 180
};

// The proper rotations of the space group's Laue class in the frame above:
// each operation's rotation part, negated when improper, turned into Cartesian
// coordinates; duplicates (translations, centring) removed, the identity first.
std::vector<AxisAngle> laue_rotations(const gemmi::SpaceGroup& sg, const gemmi::UnitCell& cell);

}  // namespace pelorin::header
