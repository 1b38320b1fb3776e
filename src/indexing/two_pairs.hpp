// Rotation carrying one pair of directions onto another.
#pragma once

#include "common/mat3.hpp"

namespace pelorin {

// The pair frame [a x b, a + b, a - b], columns divided by their lengths. False
// when any length is below 2e-7 (a and b parallel, equal or opposite); frame is
// then partly written and must not be used.
bool pair_frame(const Vec3& a, const Vec3& b, Mat3& frame);

// T S^T: the rotation carrying the source frame onto the target frame, summed
// as orientation_from_two_pairs sums it.
inline Mat3 rotation_from_frames(const Mat3& target, const Mat3& source) {
  return mul(target, transpose(source));
}

// rotation = F(target) F(source)^T with the pair frame F(a, b) = [a x b, a + b, a - b]
// (columns normalised). failed is written on every call; rotation only on success.
void orientation_from_two_pairs(const Vec3& source_first, const Vec3& source_second,
                                const Vec3& target_first, const Vec3& target_second,
                                Mat3& rotation, bool& failed);

}  // namespace pelorin
