// Angle between two orientations modulo the crystal symmetry.
#pragma once

#include "common/mat3.hpp"

namespace pelorin {

// Smallest rotation angle (radians, 0 to pi) of S A B^T over the operations
// S = ops[0..count-1]; pi when there are none.
float misorientation_angle(const Mat3& a, const Mat3& b, const Mat3* ops, int count);

}  // namespace pelorin
