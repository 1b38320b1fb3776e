// The deviatoric strain of a Laue grain from its orientation matrix UB, as the
// Laue microdiffraction community reports it, in the crystal and the sample frame.
//
// UB (lab frame) carries the reference reciprocal basis B0 in the Busing-Levy
// form (columns a*, b*, c*; a* along x, b* in the x-y plane; no factor 2 pi)
// onto the strained reciprocal basis: q_lab is parallel to UB B0 (h, k, l).
// The strain compares the direct bases A (of UB B0) and A0 (of B0), each built
// from its lattice parameters with a along x and b in the x-y plane:
// T = A A0^-1, eps = (T + T^T) / 2 - I, and the deviatoric strain is
// eps - trace(eps) / 3 I. Neither the rotation nor the scale of UB changes it.
#pragma once

#include "common/vec3d.hpp"

namespace pelorin {

// Lengths (Angstrom or 1/Angstrom) and angles (radians) of the columns of a basis.
struct LatticeParameters {
  double a = 0, b = 0, c = 0;
  double alpha = 0, beta = 0, gamma = 0;  // between b and c, a and c, a and b
};

LatticeParameters lattice_parameters(const Mat3d& basis);

// The Busing-Levy reciprocal basis B0 (columns a*, b*, c*) of the direct basis
// whose columns are a, b, c, in any frame.
Mat3d busing_levy_basis(const Mat3d& direct);

// The direct basis (columns a, b, c; a along x, b in the x-y plane) of the
// reciprocal basis whose columns are a*, b*, c*, from its lattice parameters:
// [[a, b cos(gamma), c cos(beta)], [0, b sin(gamma), -c sin(beta) cos(alpha*)], [0, 0, 1/c*]].
Mat3d direct_basis_of_reciprocal(const Mat3d& reciprocal);

// The deviatoric strain (dimensionless) of UB against B0, crystal frame.
Mat3d deviatoric_strain_crystal(const Mat3d& ub, const Mat3d& b0);

// A crystal-frame tensor in the sample frame: R UB eps UB^-1 R^T, with R the
// lab -> sample rotation of the tilt (UB itself, not its rotation part: the
// result is symmetric only to the order of the strain).
Mat3d strain_in_sample_frame(const Mat3d& crystalStrain, const Mat3d& ub, const Mat3d& labToSample);

// The orientation matrix UB of a grain (lab frame, against the Busing-Levy
// basis B0 of the reference, determinant 1: a white beam does not fix the
// scale, the reference volume is taken): g maps the sample frame to the
// crystal frame, `reciprocal` is the grain's reciprocal basis in the crystal
// frame, labToSample the tilt's rotation.
Mat3d orientation_matrix(const Mat3d& g, const Mat3d& reciprocal, const Mat3d& busingLevy,
                         const Mat3d& labToSample);

// The deviatoric strain of UB in both frames, in units of 1e-3.
struct DeviatoricStrain {
  Mat3d crystal{}, sample{};
};
DeviatoricStrain deviatoric_strain(const Mat3d& ub, const Mat3d& busingLevy,
                                   const Mat3d& labToSample);

// The lab -> sample rotation of a sample tilt in degrees about y_lab.
Mat3d sample_tilt(double degrees);

}  // namespace pelorin
