// Least-squares rotation from a correlation matrix (Horn's unit-quaternion method).
#pragma once

#include "common/mat3.hpp"

namespace pelorin {

// k: 4 x 4, column-major (element (i, j) at i + 4 j), symmetric.
void build_quaternion_matrix(const Mat3& g, float* k);

// q[0] scalar part, q[1..3] vector part.
Mat3 rotation_from_quaternion(const float* q);

// On entry g = sum over pairs of t m^T (t crystal-frame reflection direction,
// m sample-frame measured vector); on exit the proper rotation R maximising
// sum t . (R m). The identity when the eigen solver fails.
void refine_rotation(Mat3& g);

// refine_rotation on g[0..count), count 1 to eigen_lane_width(), the
// eigenproblems solved side by side: each result the same bits as
// refine_rotation gives it alone.
void refine_rotations(Mat3* g, int count);

}  // namespace pelorin
