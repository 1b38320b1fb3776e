// Reduced orientation, Bunge Euler angles and unit quaternions.
#pragma once

#include <array>

#include "common/mat3.hpp"

namespace pelorin {

// The equivalent S_k G with the largest trace (smallest rotation angle); the
// earliest operation wins ties. G itself when there are no operations.
Mat3 select_reduced_orientation(const Mat3& g, const Mat3* ops, int count);

struct EulerAngles {
  float phi1;  // 0 to 2 pi
  float Phi;   // 0 to pi
  float phi2;  // 0 to 2 pi
};

// Bunge angles (radians) of g = Z(phi2) X(Phi) Z(phi1), g mapping sample to
// crystal directions. When Phi is 0 or pi only phi1 is kept (phi2 = 0).
EulerAngles euler_from_matrix(const Mat3& p);

// The same extraction in double precision, before phi1 and phi2 are brought
// into [0, 2 pi): Phi counts as 0 or pi when the elements that carry sin(Phi)
// are at most `zero` in magnitude.
struct BungeAngles {
  double phi1, Phi, phi2;
};
BungeAngles bunge_angles(const double g[3][3], double zero);

// euler_from_matrix in double precision, for a matrix computed in double: the same
// limit for Phi = 0 or pi, phi1 and phi2 brought into [0, 2 pi).
BungeAngles euler_from_matrix(const double g[3][3]);

// The orientation matrix g (sample -> crystal) of Bunge angles in degrees, in
// double precision: the reference for simulations, scores and tests.
void bunge_matrix(double phi1, double Phi, double phi2, double g[3][3]);

// Unit quaternion (q0, q1, q2, q3), scalar first with q0 >= 0, of the orientation
// matrix g (sample -> crystal): g = (q0^2 - |q|^2) I + 2 q q^T - 2 q0 [q]x, so that
// v_crystal = q* v_sample q (the convention with P = -1 of Rowenhorst et al. 2015).
// Computed by Shepperd's method from the largest of the four squared terms.
std::array<double, 4> quaternion_from_matrix(const double g[3][3]);

// The orientation matrix of a unit quaternion in that convention (the inverse
// of quaternion_from_matrix; q need not be normalised).
void quaternion_matrix(const std::array<double, 4>& q, double g[3][3]);

}  // namespace pelorin
