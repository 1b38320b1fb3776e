// Scaling a vector to unit length.
#include "common/normalize.hpp"

#include "common/constants.hpp"

namespace pelorin {

bool normalize_vector(const Vec3& v, Vec3& out) {
  const float length = norm(v);
  if (length < kNullLength) return false;
  out = {v.x / length, v.y / length, v.z / length};
  return true;
}

}  // namespace pelorin
