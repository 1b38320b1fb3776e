// Unit quaternion of an orientation matrix.
#pragma once

#include <array>

#include "common/mat3.hpp"

namespace pelorin {

// The unit quaternion (w, x, y, z), scalar first, of the rotation g (acting on
// column vectors, v' = g v): g is the matrix of q v q*. The sign is fixed by
// w >= 0. Computed in double precision from the single-precision elements
// (Shepperd's method: the largest of the four squared components is taken from
// the diagonal, the others from the off-diagonal sums and differences).
std::array<double, 4> quaternion_from_matrix(const Mat3& g);

}  // namespace pelorin
