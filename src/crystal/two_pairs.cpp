// Rotation carrying one pair of directions onto another.
#include "crystal/two_pairs.hpp"

#include "common/constants.hpp"

namespace pelorin {

// The rotation R = F(t1, t2) F(s1, s2)^T, F the pair frame above. It carries the
// source plane normal onto the target normal and the source bisector onto the
// target bisector, so a mismatch delta between the two pair angles leaves each
// R s within delta / 2 of its t, shared evenly.
// In: source pair (s1, s2), sample frame; target pair (t1, t2), crystal frame;
// unit vectors expected, not normalised here. Out: rotation (sample -> crystal)
// on success only; failed, always. Method: matching of the two orthonormal
// triads built from normal, bisector and half-difference of each pair.
void orientation_from_two_pairs(const Vec3& source_first, const Vec3& source_second,
                                const Vec3& target_first, const Vec3& target_second, Mat3& rotation,
                                bool& failed) {
  Mat3 target;
  Mat3 source;
  if (!pair_frame(target_first, target_second, target) ||
      !pair_frame(source_first, source_second, source)) {
    failed = true;
    return;
  }
  // rotation(i,k) = T(i,0) S(k,0) + T(i,1) S(k,1) + T(i,2) S(k,2).
  rotation = rotation_from_frames(target, source);
  failed = false;
}

}  // namespace pelorin
