// Scaling a vector to unit length.
#pragma once

#include "common/vec3.hpp"

namespace pelorin {

// Returns false (a null vector, out untouched) when the length is below
// 2e-7; otherwise writes v divided component-wise by its length.
bool normalize_vector(const Vec3& v, Vec3& out);

}  // namespace pelorin
