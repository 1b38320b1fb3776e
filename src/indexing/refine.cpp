// Least-squares rotation from a correlation matrix (Horn's unit-quaternion method).
#include "indexing/refine.hpp"

#include "indexing/eigen.hpp"

namespace pelorin {

// The symmetric 4 x 4 matrix K of G whose quadratic form q^T K q, for a unit
// quaternion q, equals sum t . (R(q) m) over the pairs that built G.
// In: g = sum t m^T (t crystal frame, m sample frame). Out: k, column-major 4 x 4.
// Method: Horn's closed-form solution of absolute orientation by unit quaternions.
void build_quaternion_matrix(const Mat3& g, float* k) {
  auto K = [k](int i, int j) -> float& { return k[i + 4 * j]; };
  const float tr = trace(g);

  // First row and column: the components of sum m x t.
  K(0, 0) = tr;
  K(1, 0) = K(0, 1) = g(2, 1) - g(1, 2);
  K(2, 0) = K(0, 2) = g(0, 2) - g(2, 0);
  K(3, 0) = K(0, 3) = g(1, 0) - g(0, 1);

  // Lower-right block: G + G^T with the trace taken off its diagonal.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) K(i + 1, j + 1) = g(i, j) + g(j, i);
  for (int i = 0; i < 3; ++i) K(i + 1, i + 1) -= tr;
}

// The rotation matrix of the quaternion q = (q[0]; q[1], q[2], q[3]), acting on
// column vectors: the turn by 2 acos(q[0]) about the axis (q[1], q[2], q[3]).
// q is taken as given (unit length expected, not renormalised).
Mat3 rotation_from_quaternion(const float* q) {
  const float q1 = q[0], q2 = q[1], q3 = q[2], q4 = q[3];
  const float w = q1 * q1 - (q2 * q2 + q3 * q3 + q4 * q4);
  Mat3 r;
  r(0, 0) = w + 2.0f * q2 * q2;
  r(0, 1) = 2.0f * (q2 * q3 - q1 * q4);
  r(0, 2) = 2.0f * (q2 * q4 + q1 * q3);
  r(1, 0) = 2.0f * (q2 * q3 + q1 * q4);
  r(1, 1) = w + 2.0f * q3 * q3;
  r(1, 2) = 2.0f * (q3 * q4 - q1 * q2);
  r(2, 0) = 2.0f * (q2 * q4 - q1 * q3);
  r(2, 1) = 2.0f * (q3 * q4 + q1 * q2);
  r(2, 2) = w + 2.0f * q4 * q4;
  return r;
}

// The proper rotation R maximising sum t . (R m), i.e. the least-squares fit of
// R m onto t over all pairs, equally weighted.
// In: g = sum t m^T (t crystal frame, m sample frame). Out: R over g, mapping
// sample-frame directions into the crystal frame; the identity if the eigen
// solver fails. Method: Horn's unit-quaternion solution of absolute orientation;
// the optimal quaternion is the eigenvector of K's largest eigenvalue.
void refine_rotation(Mat3& g) {
  float k[16];
  float d[4];
  float e[4];
  float z[16];
  build_quaternion_matrix(g, k);
  householder_tridiagonalize(4, 4, k, d, e, z);
  int ierr = 0;
  tridiagonal_ql_eigen(4, 4, d, e, z, ierr);
  if (ierr != 0) {
    g = identity();
    return;
  }
  // Eigenvalues ascend: column 4 belongs to the largest. It has unit length
  // already, and its sign is immaterial (q and -q give the same rotation).
  g = rotation_from_quaternion(z + 12);
}

void refine_rotations(Mat3* g, int count) {
  float k[8][16];
  float d[8][4];
  float z[8][16];
  int ierr[8];
  for (int p = 0; p < count; ++p) build_quaternion_matrix(g[p], k[p]);
  symmetric_eigen_lanes(k, count, d, z, ierr, eigen_lane_width());
  for (int p = 0; p < count; ++p)
    g[p] = ierr[p] != 0 ? identity() : rotation_from_quaternion(z[p] + 12);
}

}  // namespace pelorin
