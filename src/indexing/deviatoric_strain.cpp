// The deviatoric strain of a Laue grain from its orientation matrix.
#include "indexing/deviatoric_strain.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pelorin {

namespace {

Vec3d column(const Mat3d& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

// clamp: the cosine of unit vectors may leave [-1, 1] by round-off
double angle_between(const Vec3d& u, const Vec3d& v) {
  return std::acos(std::clamp(dot(u, v) / (norm(u) * norm(v)), -1.0, 1.0));
}

// The parameters of the lattice reciprocal to one of parameters p (either way).
LatticeParameters reciprocal_parameters(const LatticeParameters& p) {
  const double ca = std::cos(p.alpha), cb = std::cos(p.beta), cg = std::cos(p.gamma);
  const double sa = std::sin(p.alpha), sb = std::sin(p.beta), sg = std::sin(p.gamma);
  const double volume =
      p.a * p.b * p.c *
      std::sqrt(std::max(0.0, 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
  LatticeParameters r;
  r.a = p.b * p.c * sa / volume;
  r.b = p.a * p.c * sb / volume;
  r.c = p.a * p.b * sg / volume;
  r.alpha = std::acos(std::clamp((cb * cg - ca) / (sb * sg), -1.0, 1.0));
  r.beta = std::acos(std::clamp((ca * cg - cb) / (sa * sg), -1.0, 1.0));
  r.gamma = std::acos(std::clamp((ca * cb - cg) / (sa * sb), -1.0, 1.0));
  return r;
}

Mat3d symmetric_part(const Mat3d& m) {
  Mat3d s{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s[i][j] = (m[i][j] + m[j][i]) / 2;
  return s;
}

}  // namespace

LatticeParameters lattice_parameters(const Mat3d& basis) {
  const Vec3d a = column(basis, 0), b = column(basis, 1), c = column(basis, 2);
  return {norm(a), norm(b), norm(c), angle_between(b, c), angle_between(a, c), angle_between(a, b)};
}

Mat3d busing_levy_basis(const Mat3d& direct) {
  const LatticeParameters d = lattice_parameters(direct);
  const LatticeParameters r = reciprocal_parameters(d);
  return {{{r.a, r.b * std::cos(r.gamma), r.c * std::cos(r.beta)},
           {0, r.b * std::sin(r.gamma), -r.c * std::sin(r.beta) * std::cos(d.alpha)},
           {0, 0, 1 / d.c}}};
}

Mat3d direct_basis_of_reciprocal(const Mat3d& reciprocal) {
  const LatticeParameters r = lattice_parameters(reciprocal);
  const LatticeParameters d = reciprocal_parameters(r);
  return {{{d.a, d.b * std::cos(d.gamma), d.c * std::cos(d.beta)},
           {0, d.b * std::sin(d.gamma), -d.c * std::sin(d.beta) * std::cos(r.alpha)},
           {0, 0, 1 / r.c}}};
}

Mat3d deviatoric_strain_crystal(const Mat3d& ub, const Mat3d& b0) {
  const Mat3d a = direct_basis_of_reciprocal(ub * b0);
  const Mat3d a0 = direct_basis_of_reciprocal(b0);
  Mat3d eps = symmetric_part(a * inverse(a0));
  for (int i = 0; i < 3; ++i) eps[i][i] -= 1;
  const double mean = (eps[0][0] + eps[1][1] + eps[2][2]) / 3;
  for (int i = 0; i < 3; ++i) eps[i][i] -= mean;
  return eps;
}

Mat3d strain_in_sample_frame(const Mat3d& crystalStrain, const Mat3d& ub,
                             const Mat3d& labToSample) {
  return labToSample * ub * crystalStrain * inverse(ub) * transpose(labToSample);
}

Mat3d orientation_matrix(const Mat3d& g, const Mat3d& reciprocal, const Mat3d& busingLevy,
                         const Mat3d& labToSample) {
  Mat3d ub = transpose(labToSample) * transpose(g) * reciprocal * inverse(busingLevy);
  const double scale = std::cbrt(determinant(ub));
  for (auto& row : ub)
    for (double& x : row) x /= scale;
  return ub;
}

DeviatoricStrain deviatoric_strain(const Mat3d& ub, const Mat3d& busingLevy,
                                   const Mat3d& labToSample) {
  const Mat3d crystal = deviatoric_strain_crystal(ub, busingLevy);
  const Mat3d sample = strain_in_sample_frame(crystal, ub, labToSample);
  DeviatoricStrain out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      out.crystal[i][j] = 1e3 * crystal[i][j];
      out.sample[i][j] = 1e3 * sample[i][j];
    }
  return out;
}

Mat3d sample_tilt(double degrees) {
  const double c = std::cos(degrees * std::numbers::pi / 180);
  const double s = std::sin(degrees * std::numbers::pi / 180);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}

}  // namespace pelorin
