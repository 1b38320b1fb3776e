// Rotation carrying one pair of directions onto another.
#pragma once

#include "common/mat3.hpp"

namespace pelorin {

// rotation = F(target) F(source)^T with the pair frame F(a, b) = [a x b, a + b, a - b]
// (columns normalised). failed is written on every call; rotation only on success.
void orientation_from_two_pairs(const Vec3& source_first, const Vec3& source_second,
                                const Vec3& target_first, const Vec3& target_second,
                                Mat3& rotation, bool& failed);

}  // namespace pelorin
