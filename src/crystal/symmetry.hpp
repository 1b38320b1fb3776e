// Symmetry operations from axis and angle; the 24 rotations of the cube.
#pragma once

#include "common/mat3.hpp"

namespace pelorin {

// Rotation by angle w (radians) about axis a (any length): applied to a column
// vector it turns the vector by -w about a; the identity when |a| < 2e-7.
Mat3 rotation_from_axis_angle(float w, const Vec3& a);

// The 24 proper rotations of the cube in their fixed order (operation 1 is the
// identity); the order fixes the order of the family members.
void default_cubic_rotations(Mat3* ops);

}  // namespace pelorin
